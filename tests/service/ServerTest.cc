// The listening addresses "ostrel serve" takes: a bare port for both
// loopbacks, an address of either family with its port, and the faults.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/service/Server.hh"

namespace {

using namespace Ravek::Ostrel;

TEST(ServerTest, ListenAddresses)
{
  const struct {
    const char* text;
    std::vector<std::string> want;  // "ADDRESS PORT" each; empty: refused
  } cases[] = {
    {"8080", {"127.0.0.1 8080", "::1 8080"}},
    {"127.0.0.1:43", {"127.0.0.1 43"}},
    {"0.0.0.0:80", {"0.0.0.0 80"}},
    {"[::]:8080", {":: 8080"}},
    {"[::1]:0", {"::1 0"}},
    {"[2001:db8::1]:65535", {"2001:db8::1 65535"}},
    {"::1:80", {}},
    {"[::1]80", {}},
    {"1.2.3.4:65536", {}},
    {"1.2.3.4:", {}},
    {"localhost:80", {}},
    {"1.2.3.4.5:80", {}},
    {"", {}},
    {"80x", {}},
  };
  for (const auto& c : cases) {
    std::vector<ListenAddress> got;
    std::string error;
    const bool ok = ParseListenAddress(c.text, got, error);
    EXPECT_EQ(ok, !c.want.empty()) << c.text << ": " << error;
    if (!ok) {
      EXPECT_NE(error.find(c.text), std::string::npos) << c.text << ": " << error;
      continue;
    }
    std::vector<std::string> shown;
    for (const ListenAddress& a : got)
      shown.push_back(a.address + " " + std::to_string(a.port));
    EXPECT_EQ(shown, c.want) << c.text;
  }
}

}  // namespace
