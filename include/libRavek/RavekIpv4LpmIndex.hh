// The IPv4 longest-prefix-match index under the names programs of the
// classes library use: Ipv4LpmTrie and Ipv4LpmIndex<_valueT> are the IPv4
// instantiations of the foundation's LpmTrie and LpmIndex
// (libRavek/RavekLpmIndex.hh, where the structure, its costs and its limits
// are described), with the same route codes: the mask length plus one in the
// low 6 bits, the value id above them.
#ifndef RAVEK_OSTREL_IPV4LPMINDEX_HH
#define RAVEK_OSTREL_IPV4LPMINDEX_HH

#include <functional>

#include <libRavek/RavekAddressFamily.hh>
#include <libRavek/RavekIpv4Address.hh>
#include <libRavek/RavekIpv4Prefix.hh>
#include <libRavek/RavekIpv4Routes.hh>
#include <libRavek/RavekLpmIndex.hh>

namespace Ravek::Ostrel {

using Ipv4LpmTrie = LpmTrie<Ipv4Family>;

template <typename _valueT>
using Ipv4LpmValueHash = LpmValueHash<_valueT>;

template <typename _valueT, typename _hashT = Ipv4LpmValueHash<_valueT>, typename _equalT = std::equal_to<_valueT>>
using Ipv4LpmIndex = LpmIndex<Ipv4Family, _valueT, _hashT, _equalT>;

}  // namespace Ravek::Ostrel

#endif
