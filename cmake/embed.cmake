# Turns one file into a C++ source holding its bytes:
#   cmake -DIN=file -DOUT=file.cc -DNAME=symbol -P embed.cmake
# The symbol is declared in src/util/embedded.h as `extern const std::string_view NAME;`.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "#include \"util/embedded.h\"\nnamespace murn::embedded {\nstatic const char data[] = {${bytes} 0};\n"
  "extern const std::string_view ${NAME}(data, ${size});\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
