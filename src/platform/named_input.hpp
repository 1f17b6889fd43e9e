#pragma once
// Input files a person names on a command line, read as a stream: unlike the files a
// project keeps, a final symbolic link is followed (as every command-line tool does), and
// a pipe serves as well as a regular file (`<(...)`, `/dev/stdin`, standard input itself).
// A directory or a device is still refused: reading one would fail, never end or wait on a
// terminal.
#include <cstddef>
#include <span>
#include <string>

#include "platform/file_handle.hpp"

namespace ozra::platform {

// Opens `path` for reading: a regular file, or a FIFO (opened as a reader opens one,
// waiting for a writer). Anything else is refused with an OsError without a number
// naming what stands there: "P is a directory, not a regular file or a pipe".
OsResult<FileHandle> open_named_input(const std::string& path);

// The same check on a descriptor already open (standard input), `name` standing for it in
// the refusal; a socket is taken as well. The descriptor is set to blocking reads.
OsResult<void> check_named_input(int fd, const std::string& name);

// One read(2) at the descriptor's own position, repeated while a signal interrupts it: the
// bytes read, 0 at the end of the input.
OsResult<std::size_t> read_next(int fd, std::span<char> buffer);

}  // namespace ozra::platform
