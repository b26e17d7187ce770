#pragma once
// What the bridge reads of a request before any thread takes it up: whether its head (the
// request line and headers) has arrived whole, and whether it shows the bridge's token.
#include <cstddef>
#include <string_view>

namespace mk {

// The longest head taken; a longer one is no request of the page's.
constexpr std::size_t kMostRequestHead = 16 * 1024;

enum class HeadState { incomplete, complete, too_long };

// Whether `bytes`, the start of what a connection sent, hold a whole head (ended by an empty
// line) within kMostRequestHead.
HeadState head_state(std::string_view bytes);

// Whether `given` is the bridge's `token`, compared in constant time; never for an empty token.
bool same_token(std::string_view given, std::string_view token);

// Whether a whole head carries `token` where the bridge takes it: the X-Mavikord-Token
// header of a call, the "token" parameter of the event stream, or the asset address's first
// folder. Compared in constant time. The routes still check the token themselves: this only
// says which connections are the page's own.
bool head_shows_token(std::string_view head, std::string_view token);

// Whether a whole head says a body follows it: a Content-Length other than 0 (or one that
// isn't a number), or any Transfer-Encoding.
bool head_announces_body(std::string_view head);

}  // namespace mk
