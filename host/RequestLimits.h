// Bounds on what one request can make the host do, and on what a browser
// takes back.
#pragma once

#include <cstddef>
#include <string>

namespace QuorivaneLibrary {

// A list of a request (items to sign, files, paths) holds at most this many
// elements; each action refuses a longer one in its own error form.
constexpr std::size_t kMaxRequestListElements = 1000;

// Chrome and Firefox drop a message from the host larger than this (bytes,
// the length prefix not counted), leaving the page with a disconnect.
constexpr std::size_t kMaxBrowserMessageBytes = 1048576;

// The error text of an answer of answerBytes bytes that a browser would drop:
// "Resposta grande demais para o navegador: N bytes (máximo 1048576).".
std::string answerTooLargeText(std::size_t answerBytes);

// The answer as a browser can take it: answer itself, or, when it is larger
// than kMaxBrowserMessageBytes, an error answer saying so (and how large it was).
std::string answerForBrowser(std::string answer);

}  // namespace QuorivaneLibrary
