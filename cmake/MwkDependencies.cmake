# Outside libraries, found through pkg-config as Debian ships them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample libswscale)
pkg_check_modules(AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)

if(MWK_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(MWK_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(MWK_APP)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
endif()
