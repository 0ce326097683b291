// The plaintexts that one device seals for others: `Content` of a room message with its nested
// `Attachment`, `MutationBody` and `Forward`. `Attachment` and `Forward` also have the JSON form in
// which stored lines keep them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/json.h"
#include "store/file_link.h"
#include "proto/record.h"

namespace velmora::store {

using proto::F;

// An attached file as the receiver needs it to fetch, check, open and show it.
struct Attachment {
  uint64_t ID = 0;
  std::string Name;
  uint64_t Size = 0;
  base::Bytes Hash;  // SHA-256 of the plain file
  base::Bytes Key;   // the file key its chunks are sealed with
  std::string Mime;
  uint64_t Width = 0;
  uint64_t Height = 0;
  uint64_t Duration = 0;  // ms
  base::Bytes Thumb;      // travels only in the message, never stored
  bool Voice = false;
  base::Bytes Wave;
  bool NoTranscribe = false;

  static constexpr auto fields() {
    return std::tuple{F(1, &Attachment::ID),        F(2, &Attachment::Name),    F(3, &Attachment::Size),
                      F(4, &Attachment::Hash),      F(5, &Attachment::Key),     F(6, &Attachment::Mime),
                      F(7, &Attachment::Width),     F(8, &Attachment::Height),  F(9, &Attachment::Duration),
                      F(10, &Attachment::Thumb),    F(11, &Attachment::Voice),  F(12, &Attachment::Wave),
                      F(13, &Attachment::NoTranscribe)};
  }
  VELMORA_RECORD(Attachment)
};

// A change to an earlier message: edit, delete, react, unreact, pin, unpin, transcript or read.
struct MutationBody {
  std::string Kind;
  uint64_t Target = 0;
  std::string Text;
  std::string Via;

  static constexpr auto fields() {
    return std::tuple{F(1, &MutationBody::Kind), F(2, &MutationBody::Target), F(3, &MutationBody::Text),
                      F(4, &MutationBody::Via)};
  }
  VELMORA_RECORD(MutationBody)
};

// Where a forwarded message first came from.
struct Forward {
  std::string From;
  bool Agent = false;
  int64_t Time = 0;

  static constexpr auto fields() {
    return std::tuple{F(1, &Forward::From), F(2, &Forward::Agent), F(3, &Forward::Time)};
  }
  VELMORA_RECORD(Forward)
};

// The plaintext of every room message.
struct Content {
  std::string Text;
  uint64_t ReplyTo = 0;
  std::optional<Attachment> File;
  std::optional<MutationBody> Mutation;
  std::optional<store::Forward> Forward;
  std::optional<FileLink> Link;

  static constexpr auto fields() {
    return std::tuple{F(1, &Content::Text),      F(2, &Content::ReplyTo),  F(3, &Content::File),
                      F(10, &Content::Mutation), F(11, &Content::Forward), F(12, &Content::Link)};
  }
  VELMORA_RECORD(Content)
};

// JSON forms kept inside stored lines. Byte strings are standard base64; keys in table order.
base::OrderedJson AttachmentJson(const Attachment& a);
base::Status AttachmentFromJson(const base::Json& j, Attachment& a);
base::OrderedJson ForwardJson(const Forward& f);
base::Status ForwardFromJson(const base::Json& j, Forward& f);

}  // namespace velmora::store
