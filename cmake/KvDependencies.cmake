# Third-party dependencies, all from Debian's archive (see scripts/bootstrap).
set(KV_DEPS_PREFIX "/opt/sdl3" CACHE PATH "Prefix that holds the SDL3 build and the Dear ImGui sources")
list(APPEND CMAKE_PREFIX_PATH ${KV_DEPS_PREFIX})

find_package(SDL3 3.2 REQUIRED CONFIG)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

# stb_image / stb_image_write: header-only use; the implementation is compiled in one file of ours.
find_path(KV_STB_INCLUDE stb/stb_image_write.h PATHS /usr/include REQUIRED)
add_library(kv_stb INTERFACE)
target_include_directories(kv_stb INTERFACE ${KV_STB_INCLUDE})

# Dear ImGui core with the SDL3 platform and OpenGL 3 renderer backends.
set(IMGUI_DIR "${KV_DEPS_PREFIX}/src/imgui" CACHE PATH "Dear ImGui sources")
if(NOT EXISTS ${IMGUI_DIR}/imgui.h)
  message(FATAL_ERROR "Dear ImGui sources not found in ${IMGUI_DIR}: run scripts/bootstrap")
endif()
add_library(imgui STATIC
  ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp ${IMGUI_DIR}/backends/imgui_impl_sdl3.cpp
  ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends)
target_link_libraries(imgui PUBLIC SDL3::SDL3)
# The launcher's emoji sprites are glyphs in the supplementary private-use plane.
target_compile_definitions(imgui PUBLIC IMGUI_USE_WCHAR32)

# ca65/ld65 assemble the 65816 and SPC700 test programs.
find_program(KV_CA65 ca65)
find_program(KV_LD65 ld65)
