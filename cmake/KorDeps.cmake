# Outside code, each from Debian's packages, built with this toolchain.
# Source packages are unpacked by scripts/setup.sh under KOR_DEPS_DIR.
set(KOR_DEPS_DIR "$ENV{KOR_DEPS_DIR}")
if(NOT KOR_DEPS_DIR)
    set(KOR_DEPS_DIR ${CMAKE_SOURCE_DIR}/.deps)
endif()

# Boost headers through a folder that holds only "boost": /usr/include itself
# would pull glibc headers into the Windows build.
set(KOR_BOOST_DIR ${CMAKE_BINARY_DIR}/boost-include)
if(NOT EXISTS ${KOR_BOOST_DIR}/boost)
    file(MAKE_DIRECTORY ${KOR_BOOST_DIR})
    file(CREATE_LINK /usr/include/boost ${KOR_BOOST_DIR}/boost SYMBOLIC)
endif()
add_library(kor_boost INTERFACE)
target_include_directories(kor_boost SYSTEM INTERFACE ${KOR_BOOST_DIR})

# tinyxml2 from Debian's source package, as a static library.
set(KOR_TINYXML2_DIR ${KOR_DEPS_DIR}/tinyxml2/src)
if(NOT EXISTS ${KOR_TINYXML2_DIR}/tinyxml2.cpp)
    message(FATAL_ERROR "tinyxml2 source not found in ${KOR_TINYXML2_DIR}: run scripts/setup.sh")
endif()
add_library(tinyxml2 STATIC ${KOR_TINYXML2_DIR}/tinyxml2.cpp)
target_include_directories(tinyxml2 SYSTEM PUBLIC ${KOR_TINYXML2_DIR})
target_compile_options(tinyxml2 PRIVATE -w)

# GoogleTest and GoogleMock from Debian's googletest source tree.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
