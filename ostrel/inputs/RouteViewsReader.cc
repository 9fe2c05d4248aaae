#include "ostrel/inputs/RouteViewsReader.hh"

namespace Ravek::Ostrel {

namespace {

template <typename F>
using Builder = AnnouncedRoutesBuilder<F>;

template <typename F>
auto AddTo(Builder<F>& builder)
{
  return [&builder](const RouteViewsRecord<F>& record) { builder.Add(record.network, record.length, record.origins); };
}

}  // namespace

template <typename F>
bool LoadAnnouncedRoutes(const std::string& path, AnnouncedRoutes<F>& table, RouteViewsLoadReport& report)
{
  table = AnnouncedRoutes<F>();
  Builder<F> builder(Builder<F>::Repeats::KeepLast);
  if (!ReadRouteViews<F>(path, AddTo(builder), report) || report.records == 0)
    return false;
  table = builder.Build();
  return true;
}

template bool LoadAnnouncedRoutes<Ipv4Family>(const std::string&, AnnouncedRoutes<Ipv4Family>&, RouteViewsLoadReport&);
template bool LoadAnnouncedRoutes<Ipv6Family>(const std::string&, AnnouncedRoutes<Ipv6Family>&, RouteViewsLoadReport&);

bool LoadAnnouncedRoutes(const std::string& path, AnnouncedRoutes<Ipv4Family>& ipv4,
                         AnnouncedRoutes<Ipv6Family>& ipv6, RouteViewsLoadReport& report)
{
  ipv4 = AnnouncedRoutes<Ipv4Family>();
  ipv6 = AnnouncedRoutes<Ipv6Family>();
  Builder<Ipv4Family> builder4(Builder<Ipv4Family>::Repeats::KeepLast);
  Builder<Ipv6Family> builder6(Builder<Ipv6Family>::Repeats::KeepLast);
  if (!ReadRouteViewsBothFamilies(path, AddTo(builder4), AddTo(builder6), report) || report.records == 0)
    return false;
  ipv4 = builder4.Build();
  ipv6 = builder6.Build();
  return true;
}

}  // namespace Ravek::Ostrel
