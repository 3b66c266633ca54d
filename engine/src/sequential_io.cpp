// The one buffered sequential reader and the one buffered sequential writer,
// which move data in chunks of whole multiples of 1024 bytes.
#include <cstring>

#include "engine_state.h"
#include "file_io.h"
#include "kvengine.h"

namespace {

constexpr uint16_t kAlign = 1024;

// The reader and the writer live in the engine state.
using Reader = kv::SequentialReader;
using Writer = kv::SequentialWriter;
Reader &reader = kv::engine_instance.reader;
Writer &writer = kv::engine_instance.writer;

// Reads up to `count` bytes; fewer only at the end of the file, -1 on error.
int32_t read_up_to(int16_t handle, char *at, int32_t count) {
    return kv::read_some(handle, at, count);
}

}  // namespace

extern "C" {

int16_t u4read_init(int16_t handle, char *buffer, uint16_t size, int32_t start) {
    if (buffer == nullptr) size = 0;
    reader = Reader{handle, buffer,
                    size >= kAlign ? static_cast<uint16_t>(size & ~(kAlign - 1)) : size, 0, 0};
    int32_t aligned = reader.chunk >= kAlign ? start & ~int32_t{kAlign - 1} : start;
    if (start < 0 || u4seek(handle, aligned) != aligned) {
        u4error(150, "u4read_init");
        return -1;
    }
    if (aligned == start) return 0;

    // Read from the aligned point and skip the bytes before `start`.
    int32_t got = read_up_to(handle, buffer, reader.chunk);
    if (got < 0) {
        u4error(140, "u4read_init");
        return -1;
    }
    uint16_t skip = static_cast<uint16_t>(start - aligned);
    if (got > skip) {
        reader.position = skip;
        reader.remaining = static_cast<uint16_t>(got - skip);
    }
    return 0;
}

int16_t u4read(void *destination, uint16_t count) {
    char *to = static_cast<char *>(destination);
    if (reader.chunk == 0) {
        if (read_up_to(reader.handle, to, count) != count) {
            u4error(140, "u4read");
            return -1;
        }
        return 0;
    }
    while (count > 0) {
        if (reader.remaining == 0) {
            int32_t got = read_up_to(reader.handle, reader.buffer, reader.chunk);
            if (got <= 0) {
                u4error(140, "u4read");
                return -1;
            }
            reader.position = 0;
            reader.remaining = static_cast<uint16_t>(got);
        }
        uint16_t piece = count < reader.remaining ? count : reader.remaining;
        std::memcpy(to, reader.buffer + reader.position, piece);
        to += piece;
        count = static_cast<uint16_t>(count - piece);
        reader.position = static_cast<uint16_t>(reader.position + piece);
        reader.remaining = static_cast<uint16_t>(reader.remaining - piece);
    }
    return 0;
}

int16_t u4write_init(int16_t handle, char *buffer, uint16_t size, int32_t start) {
    if (buffer == nullptr) size = 0;
    if (start < 0 || u4seek(handle, start) != start) {
        u4error(150, "u4write_init");
        return -1;
    }
    writer = Writer{handle, buffer, static_cast<uint16_t>(size & ~(kAlign - 1)), 0, 0};
    // The first chunk is shortened by the offset of `start` within its 1024
    // bytes; a start on a boundary with a single-block buffer leaves no room
    // and the writer writes straight through.
    if (size >= kAlign)
        writer.length = static_cast<uint16_t>(writer.full - kAlign + start % kAlign);
    writer.free = writer.length;
    return 0;
}

int16_t u4write(const void *source, uint16_t count) {
    const char *from = static_cast<const char *>(source);
    if (writer.length == 0) return u4huge_write(writer.handle, from, count);
    while (count > 0) {
        uint16_t piece = count < writer.free ? count : writer.free;
        std::memcpy(writer.buffer + (writer.length - writer.free), from, piece);
        from += piece;
        count = static_cast<uint16_t>(count - piece);
        writer.free = static_cast<uint16_t>(writer.free - piece);
        if (count > 0) {
            // The chunk is full and more data follows: write it out whole.
            if (u4huge_write(writer.handle, writer.buffer, writer.length) < 0) return -1;
            writer.length = writer.full;
            writer.free = writer.full;
        }
    }
    return 0;
}

int16_t u4write_flush(void) {
    if (writer.buffer == nullptr || writer.length == writer.free) return 0;
    if (u4huge_write(writer.handle, writer.buffer, writer.length - writer.free) < 0) return -1;
    writer.length = writer.full;
    writer.free = writer.full;
    return 0;
}

}  // extern "C"
