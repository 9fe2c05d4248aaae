// The VRPs of a build: the VRP files read and merged, then the SLURM file
// applied (ostrel/inputs/VrpReader.hh), with each file's provenance.
#include "ostrel/database/Build.hh"

#include "ostrel/database/DbFormat.hh"
#include "ostrel/inputs/TableDate.hh"
#include "ostrel/inputs/VrpReader.hh"

namespace Ravek::Ostrel {

// Appends the VRPs of each file in the order given, normalises the joined set once, then applies
// SLURM to it. A false return can leave vrps and rpki half filled, so the caller must drop them.
// report.skippedVrps is added to, not reset.
bool ReadBuildVrps(const BuildOptions& options, VrpSet& vrps, DbRpkiFigures& rpki, BuildReport& report,
                   Failure& failure)
{
  vrps = VrpSet();
  rpki = DbRpkiFigures();
  const VrpReadOptions read{options.keepPartial, options.vrpDate};
  for (const std::string& path : options.vrps) {
    VrpFile file;
    if (failure = ReadVrpFile(path, read, file); failure.Failed())
      return false;
    rpki.files.push_back({path, file.format == VrpFormat::Csv ? "vrps-csv" : "vrps-json", file.size, file.hash,
                          file.entries, file.skipped, file.generated, DateText(file.date)});
    report.skippedVrps += file.skipped;
    vrps.ipv4.insert(vrps.ipv4.end(), file.vrps.ipv4.begin(), file.vrps.ipv4.end());
    vrps.ipv6.insert(vrps.ipv6.end(), file.vrps.ipv6.begin(), file.vrps.ipv6.end());
  }
  // Normalised before SLURM and before the counting below, since several files may carry the same
  // VRP.
  vrps.Normalise();
  if (!options.slurm.empty()) {
    Slurm slurm;
    uint64_t hash = 0, size = 0;
    if (failure = ReadSlurmFile(options.slurm, slurm, &hash, &size); failure.Failed())
      return false;
    const SlurmEffect effect = ApplySlurm(slurm, vrps);
    rpki.slurmRemoved = effect.removed;
    rpki.slurmAdded = effect.added;
    // A SLURM file's entry count is the sum of its four kinds: 2 prefix filters, 3 assertions and
    // 1 BGPsec filter give 6.
    rpki.files.push_back({options.slurm, "slurm", size, hash,
                          slurm.prefixFilters + slurm.assertions.Size() + slurm.bgpsecFilters + slurm.bgpsecAssertions,
                          0, "", ""});
  }
  // Counted after SLURM, so these figures can differ from the sum of the files' entries.
  rpki.ipv4Vrps = vrps.ipv4.size();
  rpki.ipv6Vrps = vrps.ipv6.size();
  report.hasVrps = true;
  report.ipv4Vrps = rpki.ipv4Vrps;
  report.ipv6Vrps = rpki.ipv6Vrps;
  return true;
}

}  // namespace Ravek::Ostrel
