# Warnings and sanitizers shared by every target of the project.
add_library(tidewell_options INTERFACE)
target_compile_options(tidewell_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

if(TIDEWELL_SANITIZE)
  target_compile_options(tidewell_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tidewell_options INTERFACE -fsanitize=address,undefined)
endif()

if(TIDEWELL_TSAN)
  target_compile_options(tidewell_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tidewell_options INTERFACE -fsanitize=thread)
endif()

if(TIDEWELL_FUZZ)
  # Coverage for libFuzzer everywhere; the fuzz targets add the fuzzer's own main.
  target_compile_options(tidewell_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tidewell_options INTERFACE -fsanitize=address,undefined)
endif()
