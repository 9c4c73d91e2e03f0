# The engines, as Debian packages them.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
# The media gate decodes images with these (the engine links the same ones).
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
# F12 reads the frame back from OpenGL itself (app/Screenshot.cpp).
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)

# Bullet ships a pkg-config file; imported targets' includes are SYSTEM, which keeps its
# headers out of our warnings.
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)

# Irrlicht ships neither a pkg-config file nor a CMake config.
find_path(IRRLICHT_INCLUDE_DIR irrlicht.h PATH_SUFFIXES irrlicht REQUIRED)
find_library(IRRLICHT_LIBRARY Irrlicht REQUIRED)
add_library(Irrlicht::Irrlicht UNKNOWN IMPORTED)
set_target_properties(Irrlicht::Irrlicht PROPERTIES
    IMPORTED_LOCATION "${IRRLICHT_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${IRRLICHT_INCLUDE_DIR}")
