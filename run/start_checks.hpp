// What is refused before a run touches anything: standard output that is one
// of the run's own files, as cat refuses an input file that is also its
// output.
#pragma once

#include <optional>
#include <string_view>

namespace molvanex {

// The name of the run's file -- the template or the working copy, looked up
// in the current folder without regard to letter case -- that `fd` writes
// to (the same device and inode), or nullopt. The transcript written there
// would end up in the image the run copies, or in the copy it patches.
std::optional<std::string_view> RunFileWrittenBy(int fd);

}  // namespace molvanex
