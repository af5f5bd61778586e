// Fuzzes the play list reader on a list held in memory: the first byte
// picks the name that tells the format where the text does not (.m3u,
// .m3u8, .pls); the base is a URL, so that relative entries stay names and
// no file is opened.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "src/playlist/playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    static const char *const names[] = {"list.m3u", "list.m3u8", "list.pls"};
    const char *name = names[data[0] % 3];
    playlist list;
    list.read_buffer(reinterpret_cast<const char *>(data + 1), size - 1, name, "http://host/dir/list");
    // Every entry a string, every title found for its entry.
    for (int i = 0; i < list.count(); ++i) {
        const char *entry = list.names()[i];
        if (std::strlen(entry) > size + 64)
            __builtin_trap();
        (void)list.title(entry);
    }
    return 0;
}
