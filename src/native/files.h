// Handing files to the desktop: opening with their program, showing in the file manager, the file
// and folder pickers and the clipboard's file list. Each is absent when this machine has no way to
// do it; `Available` tells the start-up code which hooks to install.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace velmora::native {

inline const base::Error ErrNotAvailable = base::Error::New("native: not available");

inline const base::Error ErrNoProgram =
    base::Error::New("Система не нашла программу для этого файла, попробуйте «Открыть с помощью…»");

// The file with the default program for its type, as GIO finds it; no shell is involved.
base::Status Open(const std::string& path);
// The file manager with the file selected (org.freedesktop.FileManager1), else its folder opened.
base::Status ShowInFolder(const std::string& path);
// Pickers through zenity; an empty result means cancelled.
bool CanPick();
base::Result<std::string> PickFile(const std::string& title);
base::Result<std::string> PickFolder(const std::string& title);
// The paths of files on the clipboard (a text/uri-list read through xclip); none when the
// clipboard offers no file list.
bool CanReadClipboardFiles();
base::Result<std::vector<std::string>> ClipboardFiles();

// A "file://" URI of an absolute path, and back.
std::string FileURI(const std::string& path);
std::string PathFromURI(const std::string& uri);

}  // namespace velmora::native
