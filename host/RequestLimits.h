// Bounds on what one request can make the host do, and on what a browser
// takes back.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace QuorivaneLibrary {

// A list of a request (items to sign, files, paths) holds at most this many
// elements; each action refuses a longer one in its own error form.
constexpr std::size_t kMaxRequestListElements = 1000;

// A request holds at most this many JSON values (lists, objects, their
// elements and members, counted by JsonWrapper::exceededReadingBound); the
// reader refuses a larger one, as it refuses a request it cannot read, before
// any tree is built. The richest requests an action takes hold far fewer:
// 1000 items of signFiles about 6,000; 1000 subject entries and 1000
// alternative names of a certificate request, each with ten directory-name
// entries, about 40,000. Reading this many costs under a second and a few
// tens of MiB.
constexpr std::size_t kMaxRequestValues = 250000;

// No member name of a request is longer than this (bytes between its quotes);
// the reader refuses a request with a longer one in the same way. The reader
// holds a name three times over (the text, its decoded copy, the tree's key):
// a name of 60 MiB cost 257 MiB. The names actions read are short words.
constexpr std::size_t kMaxMemberNameBytes = 65536;

// No number of a request is longer than this (characters); the reader
// refuses a request with a longer one in the same way. The reader holds a
// number several times over while it converts it (1.<63 MiB of 0> cost
// 330 MiB), and one too large for a double ends the reading with no answer.
// The numbers actions read are key lengths and ids; 400 characters hold any
// double written out in full (the smallest, 4.9e-324, takes about 345).
constexpr std::size_t kMaxNumberChars = 400;

// No list or object of a request lies deeper than this, the root object
// counting as the first level; the reader refuses a deeper request in the
// same way. It is the depth the JSON library reads: beyond it the library
// stops with an exception, and the request went unanswered. The requests
// actions take nest a few levels.
constexpr std::size_t kMaxRequestDepth = 1000;

// A list or object member read as text (JsonMessage::get) gives no more
// than this many bytes of its compact text: actions read such a member as
// text only to find it there and no word they take, and no answer could
// carry more of it. Written whole, a list of 60 MiB of control bytes was
// 360 MiB of text and cost 1.5 GiB.
constexpr std::size_t kMaxMemberTextBytes = 1048576;

// Chrome and Firefox drop a message from the host larger than this (bytes,
// the length prefix not counted), leaving the page with a disconnect.
constexpr std::size_t kMaxBrowserMessageBytes = 1048576;

// The error text of an answer of answerBytes bytes that a browser would drop:
// "Resposta grande demais para o navegador: N bytes (máximo 1048576).".
std::string answerTooLargeText(std::size_t answerBytes);

// The answer a browser gets in place of one of answerBytes bytes it would
// drop: {"error": answerTooLargeText(answerBytes)}. The log says so.
Json::Value answerTooLarge(std::size_t answerBytes);

// The answer as a browser can take it: answer itself, or, when it is larger
// than kMaxBrowserMessageBytes, an error answer saying so (and how large it was).
std::string answerForBrowser(std::string answer);

}  // namespace QuorivaneLibrary
