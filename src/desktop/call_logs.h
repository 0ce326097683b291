// The call logs: the page's diagnostic journal of each call, one JSON-lines file per call and run
// in the call-log folder, kept to 30 files and 20 MiB, listed, exported into the downloads folder
// and deleted on request. The program writes no other log.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"

namespace date {
class time_zone;
}

namespace velmora::desktop {

inline const base::Error ErrLogTooMany = base::Error::New("журнал звонка: слишком много строк сразу");
inline const base::Error ErrLogBadLine = base::Error::New("журнал звонка: строка не JSON-объект");
inline const base::Error ErrLogNotFound = base::Error::New("журнал звонка не найден");
inline const base::Error ErrLogNoExport = base::Error::New("некуда сохранить журнал");
inline const base::Error ErrLogNoName = base::Error::New("не удалось подобрать имя файла");

struct CallLogInfo {
  std::string Name;
  int64_t Size = 0;
  int64_t Modified = 0;  // Unix ms
  std::string First;
  std::string Last;
  base::OrderedJson ToJson() const;
};

class callLogs {
 public:
  void SetDirs(const std::string& dir, const std::string& exportDir);
  base::Status Append(const std::string& callID, const std::vector<std::string>& lines);
  std::vector<CallLogInfo> List();
  base::Result<std::string> Path(const std::string& name);
  base::Result<std::string> Export(const std::string& name);
  base::Status Delete(const std::string& name);

  // Test seams: the clock of names and headers, and the zone of the names (the system's when null).
  base::Clock* now = nullptr;
  const date::time_zone* zone = nullptr;

 private:
  struct entry {
    std::string name;
    int64_t size = 0;
    int64_t modified = 0;
  };
  std::vector<entry> listLocked();
  void pruneLocked(const std::string& keep);
  base::Result<std::string> findLocked(const std::string& name);
  std::string fileNameLocked(const std::string& callID);

  std::mutex mu;
  std::string dir;
  std::string exportDir;
  std::map<std::string, std::string> files;
};

// Whether a file name is one of the call logs'.
bool callLogName(const std::string& name);

}  // namespace velmora::desktop
