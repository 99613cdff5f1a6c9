/* The file version 1.2.9.7 as the programs' ELF version note (owner "Pelta", type 1), for a
 * stand-in client that is older than some offered versions and newer than others. */
#include <stdint.h>

struct marker_version_note {
    uint32_t namesz;
    uint32_t descsz;
    uint32_t type;
    char name[8];
    uint16_t words[4];
};

__attribute__((section(".note.pelta.version"), aligned(4),
               used)) static const struct marker_version_note marker_version_note_1297 = {
    6, 8, 1, "Pelta", {1, 2, 9, 7}};
