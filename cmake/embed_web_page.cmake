# Turns the web page's files into a C++ source that defines kav::kWebFiles (host/web_page.h), so
# that kavsim serves its page from the program itself.
#   cmake -DOUTPUT=FILE -DSOURCE_DIR=DIR -P embed_web_page.cmake
# Each entry: the path it is served at, the file in DIR, its Content-Type (all are UTF-8).
set(entries
  "/|index.html|text/html"
  "/page.css|page.css|text/css"
  "/page.js|page.js|text/javascript")
set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 name)
  list(GET parts 2 type)
  file(READ "${SOURCE_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "constexpr char kFile${index}[] = {${bytes}'\\0'};\n")
  string(APPEND table "    {\"${path}\", \"${type}; charset=utf-8\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Made by cmake/embed_web_page.cmake from host/web_page/; not to be edited.\n"
  "#include \"web_page.h\"\n\nnamespace kav {\nnamespace {\n${arrays}}  // namespace\n\n"
  "const WebFile kWebFiles[] = {\n${table}};\nconst size_t kWebFileCount = ${index};\n\n"
  "}  // namespace kav\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
