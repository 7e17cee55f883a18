// The files of kavsim serve's web page, built into the program from host/web_page/ (the build
// turns them into web_page_files.cpp).
#pragma once

#include <cstddef>
#include <string_view>

namespace kav {

struct WebFile {
  std::string_view path;  // as requested: "/", "/page.css", ...
  std::string_view type;  // the Content-Type
  std::string_view body;
};

// The page's files, and how many there are.
extern const WebFile kWebFiles[];
extern const size_t kWebFileCount;

}  // namespace kav
