// Putting a verified build in place of the running program, with a way back: the executable is
// swapped by renames, keeping the previous one as ".old"; an application bundle is unpacked from
// its archive into a temporary folder first and then swapped in the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"

namespace velmora::update {

// Renaming the new program into place failed and renaming the previous one back failed too: the
// program is at neither name's usual place and the previous one waits at exe + ".old".
inline const base::Error ErrRollbackFailed =
    base::Error::New("update: could not put the previous program back");

// The path of the running executable with symbolic links resolved.
base::Result<std::string> Executable();

// Moves `exe` to `exe`.old and `newFile` to `exe`; with a `backup` path, also keeps a copy there.
base::Status ReplaceExecutable(const std::string& exe, const std::string& newFile,
                               const std::string& backup);

// Copies `src` to `dst` (truncating it) with the source's permission bits.
base::Status copyFile(const std::string& src, const std::string& dst);

// What a successful bundle installation left behind: the new bundle is in place, but removing
// the previous one (`Warning`, at app + ".old") failed; it can be removed later.
struct Installed {
  base::Error Warning;
};

// Unpacks the archive next to `app` and swaps it in; the previous bundle is removed afterwards.
base::Result<Installed> InstallAppBundle(const std::string& app, const std::string& tgz);

// Limits of an application bundle archive.
struct bundleLimits {
  int MaxEntries = 20'000;
  int64_t MaxTotal = 2'147'483'648;
};

// Unpacks the gzip-compressed tar `tgz` into `dest` and returns the name of its one bundle folder.
base::Result<std::string> untarBundle(const std::string& tgz, const std::string& dest,
                                      const bundleLimits& limits = {});

// Whether any "/"-separated part of `p` is "..".
bool hasDotDot(std::string_view p);

// Removes what a replacement left beside the executable (exe + ".old"), ignoring failures.
void CleanupOld(const std::string& exe);

// Removes a path and everything below it without following links; a missing path is no failure.
base::Status removeAll(const std::string& path);

// The renames and removals the installers make, replaceable so that tests can make one of them
// fail; the public operations use the real ones.
struct fileOps {
  std::function<base::Status(const std::string& from, const std::string& to)> rename;
  std::function<base::Status(const std::string& path)> removeAll;
};
const fileOps& realFileOps();
base::Status replaceExecutable(const fileOps& ops, const std::string& exe,
                               const std::string& newFile, const std::string& backup);
base::Result<Installed> installAppBundle(const fileOps& ops, const std::string& app,
                                         const std::string& tgz);

}  // namespace velmora::update
