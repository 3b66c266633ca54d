// What the file services share with the table routines: the large-block
// writer with the name of the file it writes in its report, and the plain
// reader at a handle's position.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// u4huge_write that reports a short write as 160 "Writing to File" with the
// given context (the name of the file written) instead of its own.
int16_t huge_write(int16_t handle, const void *pointer, int32_t count, const char *context);

// The context of a report about a failed operation on a handle: the file's
// name as it is on disk (`name` for a handle the engine did not open), then
// the system's reason for `error` (none for 0).
std::string file_failure(int16_t handle, const char *name, int error);

// What the engine keeps of a handle it opened, or nullptr.
struct FileHandle;
FileHandle *file_handle(int16_t handle);

// The handle's file has been renamed to `path` (a file built under a
// temporary name and put in place): reports name it from now on.
void set_handle_path(int16_t handle, const std::string &path);

// The file under the handle was replaced by one written elsewhere (a pack
// puts a new file in its place): it counts as written.
void note_written(int16_t handle);

// True when something was written to the handle, or its length set, since
// it was opened: a file that was only read is left as it was.
bool handle_written(int16_t handle);

// True when the file was opened for reading only, because the user may not
// write it.
bool handle_read_only(int16_t handle);

// u4temp_create whose file has no name from the start: its name is removed
// at once, so the file lives only as long as the handle and nothing is left
// behind when the process is killed.  The name stays in `name_buffer` for
// reports only: it may be taken by another file at any moment and must never
// be removed or opened.
int16_t temp_create_unnamed(char *name_buffer);

// True when two handles name one file (device and inode), as two names of
// one file (links) do.
bool same_file(int16_t a, int16_t b);

// Reads up to `count` bytes at the handle's position and moves it on: fewer
// only at the end of the file, -1 when the system read fails (not reported).
int32_t read_some(int16_t handle, void *to, int32_t count);

}  // namespace kv
