// The section payload that data_sections_init_blobs.S would embed on this host.
#include <cstdint>

extern "C" const uint8_t kData__rodata[16] = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'g',
                                               'u', 'e', 's', 't', '!', '\n', 0, 0};
