#pragma once
// Where downloads park their deciphered blocks: a folder "blocks-<process id>"
// inside the per-user private folder (mode 0700), one per process so that two
// running programs never touch each other's files. The block files in it are
// created exclusively with mode 0600 (privatedir.h).

#include <system_error>

#include <boost/filesystem/path.hpp>

namespace Vaelstor {

// This process's block folder, created on first use; an empty path and ec set
// when the private folder cannot be had. Any thread.
boost::filesystem::path blockTempDir(std::error_code &ec);

// Removes, with their files, the block folders of processes that no longer run
// (left behind by a crash). Any thread.
void sweepStaleBlockDirs();
// sweepStaleBlockDirs once per process: when downloads start.
void removeStaleBlockDirs();

// Removes this process's block folder when nothing is left in it; one that still
// holds blocks stays for the sweep of a later run. Meant for the end of the
// program, once no download runs any more. Any thread.
void removeOwnBlockDir();

} // namespace Vaelstor
