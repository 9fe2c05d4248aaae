// SysLogger: the capture sink receives every part of a record, and removing
// it hands the records back to syslog.
#include <syslog.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekSysLogger.hh>

using Ravek::SysLogger;

namespace {

// Installs a capturing sink for one test and puts the previous one back.
class Capture {
public:
  Capture()
  {
    // The lambda holds this object's address and appends to its own vector, so the object must
    // stay where it was built for as long as the sink is installed.
    _previous = SysLogger::SetSink([this](const SysLogger::Record& r) { records.push_back(r); });
  }
  // The destructor body runs before the members are destroyed, so the sink is gone before the
  // vector it writes to. It also runs when a failed ASSERT leaves the test early.
  ~Capture() { SysLogger::SetSink(_previous); }
  std::vector<SysLogger::Record> records;

private:
  SysLogger::Sink _previous;
};

}  // namespace

TEST(SysLoggerTest, SinkReceivesEveryPartOfTheRecord)
{
  Capture cap;
  // The Log call must stay on the very next line, as the expected number is this line's plus one.
  int line = __LINE__ + 1;
  SysLogger::Log(__FILE__, line, __PRETTY_FUNCTION__, LOG_ERR, "Failed to load ASdb file '%s'", "/tmp/x.db");
  SysLogger::Log("mod.cc", 7, "void f(int)", LOG_WARNING, "%d of %u, %s%%, %c", -3, 4u, "half", 'z');
  SysLogger::Log("mod.cc", 8, "g", LOG_INFO, "no arguments");
  // With the angle brackets the message comes to 5002 characters, so a shorter limit on message
  // length would show as a mismatch.
  std::string big(5000, 'x');
  SysLogger::Log("mod.cc", 9, "h", LOG_DEBUG, "<%s>", big.c_str());

  ASSERT_EQ(cap.records.size(), 4u);
  const auto& r = cap.records[0];
  EXPECT_EQ(r.file, __FILE__);
  EXPECT_EQ(r.line, line);
  // Compilers spell __PRETTY_FUNCTION__ differently, so only the test's name is looked for; gtest
  // builds it into the generated class name.
  EXPECT_NE(r.function.find("SinkReceivesEveryPartOfTheRecord"), std::string::npos) << r.function;
  EXPECT_EQ(r.priority, LOG_ERR);
  EXPECT_EQ(r.message, "Failed to load ASdb file '/tmp/x.db'");

  EXPECT_EQ(cap.records[1].file, "mod.cc");
  EXPECT_EQ(cap.records[1].line, 7);
  EXPECT_EQ(cap.records[1].function, "void f(int)");
  EXPECT_EQ(cap.records[1].priority, LOG_WARNING);
  EXPECT_EQ(cap.records[1].message, "-3 of 4, half%, z");
  EXPECT_EQ(cap.records[2].message, "no arguments");
  EXPECT_EQ(cap.records[3].message, "<" + big + ">");
}

TEST(SysLoggerTest, SetSinkReturnsPreviousAndEmptySinkRestoresSyslog)
{
  // Both sinks write to these vectors by reference, so they have to be uninstalled before the test
  // returns.
  std::vector<std::string> first, second;
  SysLogger::Sink original = SysLogger::SetSink([&](const SysLogger::Record& r) { first.push_back(r.message); });
  SysLogger::Log("a.cc", 1, "f", LOG_ERR, "one");

  SysLogger::Sink previous = SysLogger::SetSink([&](const SysLogger::Record& r) { second.push_back(r.message); });
  // Stops here rather than calling an empty sink below.
  ASSERT_TRUE(previous);
  SysLogger::Log("a.cc", 2, "f", LOG_ERR, "two");
  previous(SysLogger::Record{"a.cc", 3, "f", LOG_ERR, "three"});  // the returned sink is the first one

  SysLogger::SetSink(SysLogger::Sink());  // back to syslog: no sink sees this record
  SysLogger::Log("a.cc", 4, "f", LOG_DEBUG, "to syslog %d", 4);
  EXPECT_EQ(first, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(second, (std::vector<std::string>{"two"}));

  SysLogger::SetSink(original);
  EXPECT_FALSE(original) << "no sink was installed before this test";
}

TEST(SysLoggerTest, OpenKnowsFacilityNames)
{
  EXPECT_TRUE(SysLogger::Open("ravek-test", LOG_PID, "user"));
  EXPECT_TRUE(SysLogger::Open("ravek-test", LOG_PID, "local7"));
  EXPECT_TRUE(SysLogger::Open("ravek-test", 0, "daemon"));
  EXPECT_FALSE(SysLogger::Open("ravek-test", 0, "no-such-facility"));
  // Installed after the refused facility, so this also shows that records still reach a sink once
  // Open has returned false.
  Capture cap;
  SysLogger::Log("a.cc", 1, "f", LOG_NOTICE, "after open");
  ASSERT_EQ(cap.records.size(), 1u);
  EXPECT_EQ(cap.records[0].priority, LOG_NOTICE);
}
