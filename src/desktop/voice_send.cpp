// Sending a voice message and serving a recorded one as plain MP4 audio. Only a staged copy (the
// bytes the page's recorder handed over) goes out as a voice message, sized by its real length:
// the page's path and size are not trusted, so no file on disk can be sent under a voice mark.
#include <sys/stat.h>

#include <filesystem>

#include "client/voice.h"
#include "desktop/app.h"
#include "desktop/drafts.h"
#include "e2e/primitives.h"
#include "media/defragment.h"
#include "media/kinds.h"

namespace velmora::desktop {
namespace {

const base::Error ErrVoiceShort = base::Error::New("голосовое короче 2 секунд не отправляется");
const base::Error ErrVoiceLong = base::Error::New("голосовое длиннее 15 минут");
const base::Error ErrVoiceFormat = base::Error::New("голосовое: запись не в том формате");
const base::Error ErrVoiceBig = base::Error::New("запись слишком большая");
const base::Error ErrVoiceNotStaged = base::Error::New("временная копия вложения не найдена");

void wipe(base::Bytes& b) {
  std::fill(b.begin(), b.end(), 0);
  b.clear();
}

}  // namespace

base::Status App::SendVoice(uint64_t room, const store::DraftFile& f, uint64_t durationMs,
                            const std::vector<int64_t>& samples, uint64_t replyTo) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  if (durationMs < kMinVoiceMs) return ErrVoiceShort;
  if (durationMs > kMaxVoiceMs) return ErrVoiceLong;
  std::optional<voiceFormat> format = voiceFormatOf(f.Name);
  if (!format) return ErrVoiceFormat;
  std::string id = f.Temp ? stagedID(f.Path) : "";
  if (id.empty() || !c->HasStaged(id)) return ErrVoiceNotStaged;
  // The staged file holds the nonce and the sealed bytes with their tag.
  struct stat sb {};
  std::string path = (std::filesystem::path(stagedDir()) / id).string();
  if (::stat(path.c_str(), &sb) != 0) return ErrVoiceNotStaged;
  const uint64_t overhead = e2e::kXChaChaNonceSize + 16;
  uint64_t size = uint64_t(sb.st_size) > overhead ? uint64_t(sb.st_size) - overhead : 0;
  if (size > kMaxVoiceBytes) return ErrVoiceBig;

  base::Bytes wave = client::WaveOf(samples);
  std::string name = voiceName(clock_.NowMs(), format->ext);
  bool noTranscribe = c->LocalSettings().VoiceNoTranscribe;
  auto mark = [&](store::Attachment& a) {
    a.Voice = true;
    a.Wave = wave;
    a.NoTranscribe = noTranscribe;
    if (a.Mime.empty() || media::KindOf(a.Mime) != "audio") a.Mime = format->mime;
    if (a.Duration == 0 || a.Duration > kMaxVoiceMs) a.Duration = durationMs;
    a.Width = 0;
    a.Height = 0;
    a.Thumb.clear();
  };
  store::DraftFile out{.Path = f.Path, .Name = name, .Size = int64_t(size), .Caption = f.Caption, .Temp = f.Temp,
                       .Original = true};
  return sendFile(c, room, "", replyTo, mark, out);
}

std::pair<base::Bytes, bool> App::plainVoice(const store::Attachment& a, media::ReaderAt& r, uint64_t size) {
  if (!a.Voice || size > kMaxVoiceBytes) return {{}, false};
  std::lock_guard l(voice_->plainMu);
  if (voice_->plainID == a.ID && !voice_->plain.empty()) return {voice_->plain, true};
  base::Bytes head(64);
  auto n = r.ReadAt(head, 0);
  if (!n.ok() || *n < 16) return {{}, false};
  if (std::string_view(reinterpret_cast<const char*>(head.data()), *n).find("ftyp") == std::string_view::npos) {
    return {{}, false};
  }
  base::Bytes all(size);
  auto got = r.ReadAt(all, 0);
  if (!got.ok() || *got != size) {
    wipe(all);
    return {{}, false};
  }
  std::optional<base::Bytes> plain = media::Defragment(all);
  wipe(all);
  if (!plain) return {{}, false};
  wipe(voice_->plain);
  voice_->plain = std::move(*plain);
  voice_->plainID = a.ID;
  return {voice_->plain, true};
}

}  // namespace velmora::desktop
