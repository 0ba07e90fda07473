# Every outside library is found here, once, and offered as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenCL REQUIRED)

pkg_check_modules(VOLK REQUIRED IMPORTED_TARGET volk)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
pkg_check_modules(MUPARSER REQUIRED IMPORTED_TARGET muparser)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
find_package(nng REQUIRED)
find_package(utf8cpp REQUIRED)
find_package(OpenMP REQUIRED)

# AngelScript and its add-ons. Debian builds both inside the namespace AngelScript; the
# add-on headers are included as <angelscript/...> so their folder stays off the search path.
find_library(ANGELSCRIPT_LIBRARY angelscript REQUIRED)
find_library(ANGELSCRIPT_ADDON_LIBRARY angelscript-addon REQUIRED)
find_path(ANGELSCRIPT_INCLUDE_DIR angelscript.h REQUIRED)
find_path(ANGELSCRIPT_ADDON_INCLUDE_DIR angelscript/scriptbuilder.h REQUIRED)
add_library(angelscript::angelscript INTERFACE IMPORTED)
set_target_properties(angelscript::angelscript PROPERTIES
    INTERFACE_LINK_LIBRARIES "${ANGELSCRIPT_ADDON_LIBRARY};${ANGELSCRIPT_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ANGELSCRIPT_INCLUDE_DIR};${ANGELSCRIPT_ADDON_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS AS_USE_NAMESPACE)

# The graphical program: window and input, OpenGL, the desktop portal's file dialogs, and the
# Dear ImGui platform and renderer back ends, compiled from the sources the package installs.
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
find_path(IMGUI_BACKEND_SOURCE_DIR imgui_impl_glfw.cpp REQUIRED
          PATHS /usr/share/doc/libimgui-dev/examples/backends NO_DEFAULT_PATH)
find_path(IMGUI_BACKEND_INCLUDE_DIR imgui_impl_opengl3_loader.h REQUIRED PATH_SUFFIXES imgui/backends)

# Header-only libraries without a package file of their own.
find_path(READERWRITERQUEUE_INCLUDE_DIR readerwriterqueue/readerwriterqueue.h REQUIRED)
add_library(readerwriterqueue::readerwriterqueue INTERFACE IMPORTED)
set_target_properties(readerwriterqueue::readerwriterqueue PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${READERWRITERQUEUE_INCLUDE_DIR})
find_path(QOI_INCLUDE_DIR qoi.h REQUIRED)
add_library(qoi::qoi INTERFACE IMPORTED)
set_target_properties(qoi::qoi PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QOI_INCLUDE_DIR})

find_library(FEC_LIBRARY fec)
find_path(FEC_INCLUDE_DIR fec.h)
if(FEC_LIBRARY AND FEC_INCLUDE_DIR)
  add_library(fec::fec UNKNOWN IMPORTED)
  set_target_properties(fec::fec PROPERTIES IMPORTED_LOCATION ${FEC_LIBRARY}
                                            INTERFACE_INCLUDE_DIRECTORIES ${FEC_INCLUDE_DIR})
else()
  message(FATAL_ERROR "libfec not found: run scripts/install-deps.sh")
endif()

if(TESSARY_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TESSARY_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # Peers the benchmarks compare against; each is optional (scripts/install-deps.sh --bench).
  find_library(LIQUID_LIBRARY liquid)
  find_path(LIQUID_INCLUDE_DIR liquid/liquid.h)
  if(LIQUID_LIBRARY AND LIQUID_INCLUDE_DIR)
    add_library(liquid::liquid UNKNOWN IMPORTED)
    set_target_properties(liquid::liquid PROPERTIES IMPORTED_LOCATION ${LIQUID_LIBRARY}
                                                    INTERFACE_INCLUDE_DIRECTORIES ${LIQUID_INCLUDE_DIR})
  endif()
  pkg_check_modules(SPNG IMPORTED_TARGET spng)
  pkg_check_modules(GNURADIO IMPORTED_TARGET gnuradio-runtime gnuradio-blocks gnuradio-filter gnuradio-analog gnuradio-digital gnuradio-fft)
  pkg_check_modules(ITPP IMPORTED_TARGET itpp)
  find_library(GEOGRAPHICLIB_LIBRARY GeographicLib)
  if(GEOGRAPHICLIB_LIBRARY)
    add_library(GeographicLib::GeographicLib UNKNOWN IMPORTED)
    set_target_properties(GeographicLib::GeographicLib PROPERTIES IMPORTED_LOCATION ${GEOGRAPHICLIB_LIBRARY})
  endif()
endif()
