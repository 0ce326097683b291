// File-system failures that callers recognise by identity, whatever path or system text they carry.
#pragma once

#include "base/error.h"

namespace velmora::base {

inline const Error ErrNotExist = Error::New("file does not exist");
inline const Error ErrExist = Error::New("file already exists");
inline const Error ErrPermission = Error::New("permission denied");

}  // namespace velmora::base
