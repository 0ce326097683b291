// Files (and a text) on the X clipboard: an owner of CLIPBOARD on a connection and thread of its
// own that offers TARGETS, text/uri-list, x-special/gnome-copied-files ("copy", so a paste
// copies) and, only with a text, UTF8_STRING. It holds the clipboard until another owner takes it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmora::native {

inline const base::Error ErrClipboardMemory = base::Error::New("не хватило памяти для буфера обмена");
inline const base::Error ErrClipboardBusy =
    base::Error::New("буфер обмена занят другой программой, попробуйте ещё раз");
inline const base::Error ErrClipboardSet = base::Error::New("не удалось положить файлы в буфер обмена");

// Whether an X display is named (a Wayland session reaches the clipboard through Xwayland).
bool CanCopyFiles();

class ClipboardOwner {
 public:
  ClipboardOwner();
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  // Returns once the clipboard is ours; serving it goes on on the owner's thread.
  base::Status CopyFiles(const std::vector<std::string>& paths, const std::string& text);

  struct Held;

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Held>> held_;
};

// The clipboard's file lists as offered: text/uri-list (lines ending in CR LF) and the
// gnome-copied-files form ("copy", then one URI a line).
std::string uriList(const std::vector<std::string>& paths);
std::string gnomeCopiedFiles(const std::vector<std::string>& paths);

}  // namespace velmora::native
