// Test helper: writes gzip-compressed tar archives entry by entry with libarchive's writer, so
// that tests can build the hostile archives an installer must refuse.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace velmora::update::testing {

// One entry to write. Names and link targets go to libarchive unchecked, so a test can pass "../x"
// or an absolute path.
struct TarEntry {
  enum Kind { kFile, kDir, kLink, kHardLink, kFifo };
  std::string name;
  Kind kind = kFile;
  std::string data;  // file content, or the link's target
  int mode = 0644;
};

// Writes the entries in list order and stops at the first failure, returning false.
inline bool WriteTgz(const std::string& path, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const TarEntry& t : entries) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(t.mode));
    switch (t.kind) {
      case TarEntry::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        // The size must be set before the header is written, as a tar header precedes its data and
        // states its length.
        archive_entry_set_size(e, static_cast<la_int64_t>(t.data.size()));
        break;
      case TarEntry::kDir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case TarEntry::kLink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.data.c_str());
        break;
      // A hard link is a regular entry that names its target and carries no content.
      case TarEntry::kHardLink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.data.c_str());
        break;
      case TarEntry::kFifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    ok = archive_write_header(a, e) == ARCHIVE_OK;
    // For links `data` is the target, already in the header, so only files write it as content.
    if (ok && t.kind == TarEntry::kFile && !t.data.empty()) {
      ok = archive_write_data(a, t.data.data(), t.data.size()) ==
           static_cast<la_ssize_t>(t.data.size());
    }
    archive_entry_free(e);
  }
  // Close comes first in the expression so that it runs even after a failure; it also finishes the
  // archive, so its own error counts.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

}  // namespace velmora::update::testing
