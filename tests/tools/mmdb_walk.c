/* mmdb_walk FILE: reads a MaxMind DB file with libmaxminddb and walks its
 * whole search tree from the root with MMDB_read_node, decoding every data
 * record it reaches with MMDB_get_entry_data_list, so that the tests check
 * the file with a reader that shares no code with the writer.
 *
 * Output: "metadata KEY VALUE" lines (database_type, ip_version,
 * record_size, node_count, binary_format_major_version,
 * binary_format_minor_version, build_epoch, languages, description_en),
 * then one line per leaf of the tree in address order:
 *     NETWORK-HEX<TAB>LENGTH<TAB>empty
 *     NETWORK-HEX<TAB>LENGTH<TAB>ASN<TAB>ORGANISATION<TAB>ORIGINS<TAB>PREFIX
 * NETWORK-HEX the 32 hex digits of the leaf's IPv6 network, ORIGINS joined
 * with "_", ORGANISATION "-" when absent. A leaf whose data lacks
 * autonomous_system_number, ostrel_origins or ostrel_prefix, or has them of
 * another type, and any reader error end the run with status 1 and a
 * message naming the leaf. */
#include <maxminddb.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static MMDB_s db;
static unsigned char path[16];

static void fail(const char *what, int status)
{
  fprintf(stderr, "mmdb_walk: %s: %s\n", what, status == MMDB_SUCCESS ? "bad data" : MMDB_strerror(status));
  exit(1);
}

static void print_network(unsigned depth)
{
  for (int i = 0; i < 16; ++i)
    printf("%02x", path[i]);
  printf("\t%u\t", depth);
}

static void print_data(uint64_t offset_record, unsigned depth)
{
  MMDB_entry_s entry = {.mmdb = &db, .offset = (uint32_t)offset_record};
  MMDB_entry_data_list_s *list = NULL;
  int status = MMDB_get_entry_data_list(&entry, &list);
  if (status != MMDB_SUCCESS)
    fail("MMDB_get_entry_data_list", status);
  MMDB_free_entry_data_list(list);

  MMDB_entry_data_s asn, org, prefix, origins;
  status = MMDB_get_value(&entry, &asn, "autonomous_system_number", NULL);
  if (status != MMDB_SUCCESS || !asn.has_data || asn.type != MMDB_DATA_TYPE_UINT32)
    fail("autonomous_system_number", status);
  status = MMDB_get_value(&entry, &prefix, "ostrel_prefix", NULL);
  if (status != MMDB_SUCCESS || !prefix.has_data || prefix.type != MMDB_DATA_TYPE_UTF8_STRING)
    fail("ostrel_prefix", status);
  status = MMDB_get_value(&entry, &origins, "ostrel_origins", NULL);
  if (status != MMDB_SUCCESS || !origins.has_data || origins.type != MMDB_DATA_TYPE_ARRAY)
    fail("ostrel_origins", status);
  status = MMDB_get_value(&entry, &org, "autonomous_system_organization", NULL);
  if (status != MMDB_SUCCESS && status != MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR)
    fail("autonomous_system_organization", status);

  print_network(depth);
  printf("%u\t", asn.uint32);
  if (status == MMDB_SUCCESS && org.has_data && org.type == MMDB_DATA_TYPE_UTF8_STRING)
    printf("%.*s\t", (int)org.data_size, org.utf8_string);
  else
    printf("-\t");
  for (uint32_t i = 0; i < origins.data_size; ++i) {
    char index[16];
    snprintf(index, sizeof index, "%u", i);
    MMDB_entry_data_s origin;
    status = MMDB_get_value(&entry, &origin, "ostrel_origins", index, NULL);
    if (status != MMDB_SUCCESS || origin.type != MMDB_DATA_TYPE_UINT32)
      fail("ostrel_origins element", status);
    printf(i == 0 ? "%u" : "_%u", origin.uint32);
  }
  printf("\t%.*s\n", (int)prefix.data_size, prefix.utf8_string);
}

static void walk(uint32_t node, unsigned depth)
{
  MMDB_search_node_s n;
  int status = MMDB_read_node(&db, node, &n);
  if (status != MMDB_SUCCESS)
    fail("MMDB_read_node", status);
  for (int side = 0; side < 2; ++side) {
    if (side)
      path[depth / 8] |= (unsigned char)(0x80 >> (depth % 8));
    uint64_t record = side ? n.right_record : n.left_record;
    uint8_t type = side ? n.right_record_type : n.left_record_type;
    switch (type) {
      case MMDB_RECORD_TYPE_SEARCH_NODE:
        if (depth + 1 >= 128)
          fail("a node below depth 128", MMDB_SUCCESS);
        walk((uint32_t)record, depth + 1);
        break;
      case MMDB_RECORD_TYPE_EMPTY:
        print_network(depth + 1);
        printf("empty\n");
        break;
      case MMDB_RECORD_TYPE_DATA:
        print_data(side ? n.right_record_entry.offset : n.left_record_entry.offset, depth + 1);
        break;
      default:
        fail("a record pointing outside the tree and the data", MMDB_SUCCESS);
    }
  }
  path[depth / 8] &= (unsigned char)~(0x80 >> (depth % 8));
}

int main(int argc, char **argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: mmdb_walk FILE\n");
    return 2;
  }
  int status = MMDB_open(argv[1], MMDB_MODE_MMAP, &db);
  if (status != MMDB_SUCCESS)
    fail(argv[1], status);
  const MMDB_metadata_s *m = &db.metadata;
  printf("metadata database_type %s\n", m->database_type);
  printf("metadata ip_version %u\n", m->ip_version);
  printf("metadata record_size %u\n", m->record_size);
  printf("metadata node_count %u\n", m->node_count);
  printf("metadata binary_format_major_version %u\n", m->binary_format_major_version);
  printf("metadata binary_format_minor_version %u\n", m->binary_format_minor_version);
  printf("metadata build_epoch %llu\n", (unsigned long long)m->build_epoch);
  printf("metadata languages");
  for (size_t i = 0; i < m->languages.count; ++i)
    printf(" %s", m->languages.names[i]);
  printf("\n");
  for (size_t i = 0; i < m->description.count; ++i)
    printf("metadata description_%s %s\n", m->description.descriptions[i]->language,
           m->description.descriptions[i]->description);
  memset(path, 0, sizeof path);
  walk(0, 0);
  MMDB_close(&db);
  return fflush(stdout) == 0 ? 0 : 1;
}
