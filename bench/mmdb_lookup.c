/* mmdb_lookup FILE: answers the addresses on standard input (one a line)
 * from a MaxMind DB file through libmaxminddb, as a program that reads an
 * ASN database would: MMDB_lookup_string, then autonomous_system_number.
 * Writes "ADDRESS<TAB>ASN" or "ADDRESS<TAB>unrouted" per line, and on
 * standard error the count and the time spent in the lookups alone. */
#include <maxminddb.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

int main(int argc, char **argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: mmdb_lookup FILE < ADDRESSES\n");
    return 2;
  }
  MMDB_s db;
  int status = MMDB_open(argv[1], MMDB_MODE_MMAP, &db);
  if (status != MMDB_SUCCESS) {
    fprintf(stderr, "mmdb_lookup: %s: %s\n", argv[1], MMDB_strerror(status));
    return 2;
  }
  static char out[1 << 16];
  setvbuf(stdout, out, _IOFBF, sizeof out);
  char line[128];
  unsigned long count = 0, found = 0;
  double spent = 0;
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int gai = 0;
    MMDB_lookup_result_s r = MMDB_lookup_string(&db, line, &gai, &status);
    MMDB_entry_data_s asn;
    int have = gai == 0 && status == MMDB_SUCCESS && r.found_entry &&
               MMDB_get_value(&r.entry, &asn, "autonomous_system_number", NULL) == MMDB_SUCCESS && asn.has_data;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    spent += (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    ++count;
    if (gai != 0 || status != MMDB_SUCCESS) {
      printf("%s\terror\n", line);
    } else if (have) {
      ++found;
      printf("%s\t%u\n", line, asn.uint32);
    } else {
      printf("%s\tunrouted\n", line);
    }
  }
  MMDB_close(&db);
  fprintf(stderr, "mmdb_lookup: %lu addresses, %lu found, %.3f s in lookups (%.0f ns each)\n", count, found, spent,
          count ? spent * 1e9 / (double)count : 0.0);
  return fflush(stdout) == 0 ? 0 : 2;
}
