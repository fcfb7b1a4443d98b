// The request target of a request line: query string, undecoded path, decoded document.
#pragma once

#include <string>
#include <string_view>

namespace appsrv::transport {

struct RequestTarget {
  std::string uri;       // the target before its first "?", not decoded
  std::string query;     // the text after the first "?", not decoded
  std::string document;  // the decoded path ("*" for the target "*")
  std::string host;      // the host an absolute target names, else ""
};

// Splits a target. Backslashes before any "?" or "#" count as "/", a "#" part is dropped, an
// absolute target ("scheme://user:pass@host:port/path") gives up its host; the path is decoded
// as UTF-8 with url_decode.
RequestTarget parse_request_target(std::string_view target);

}  // namespace appsrv::transport
