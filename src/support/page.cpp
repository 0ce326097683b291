// The visitor page the support service serves for a channel link. This program never renders it:
// it is kept beside the channel rules so that both sides ship the same page.
#include "support/channel.h"

namespace velmora::support {
namespace {

constexpr std::string_view kPage = R"(<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Поддержка</title>
</head>
<body>
<main>
<h1>{{.Name}}</h1>
{{if .Hint}}<p class="hint">{{.Hint}}</p>{{end}}
<div id="feed"></div>
<form id="ask">
{{if .NameRequired}}<input name="name" placeholder="Ваше имя" required>{{end}}
{{if .AskContact}}<input name="contact" placeholder="Как с вами связаться">{{end}}
<textarea name="text" placeholder="Сообщение" required></textarea>
{{if .Files}}<input type="file" name="file">{{end}}
<button type="submit">Отправить</button>
</form>
{{if .Phone}}<p class="phone">Если страница не отвечает: {{.Phone}}</p>{{end}}
</main>
</body>
</html>
)";

}  // namespace

const PageTemplate& Page() {
  static const PageTemplate p{.Name = "page", .Text = kPage};
  return p;
}

}  // namespace velmora::support
