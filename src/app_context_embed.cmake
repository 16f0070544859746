# Writes the C++ source that embeds the page: the asset table (path, MIME type,
# bytes), the SHA-256 hashes of the script files in the form a content-security
# policy names them, and the window icon. Run at build time:
#   cmake -DDIST_DIR=... -DICON=... -DOUTPUT=... -P app_context_embed.cmake
# The list of embedded paths is fixed here: a missing file or a stray file in
# the folder fails the build, so the table can never silently change size.

cmake_policy(VERSION 3.25)

set(expected_assets
  /index.html
  /theme.js
  /messenger.css
  /brand.png
  /messenger/app.js
  /messenger/auth.js
  /messenger/bridge.js
  /messenger/dom.js
  /messenger/model.js
  /messenger/text.js
  /messenger/workspace.js
  /messenger/navigator.js
  /messenger/thread.js
  /messenger/thread-view.js
  /messenger/account.js
  /integrations/media.js
  /integrations/realtime.js)

foreach(var DIST_DIR ICON OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "app_context_embed: ${var} is not set")
  endif()
endforeach()

file(GLOB_RECURSE found RELATIVE "${DIST_DIR}" "${DIST_DIR}/*")
set(found_paths "")
foreach(relative IN LISTS found)
  list(APPEND found_paths "/${relative}")
endforeach()
foreach(path IN LISTS found_paths)
  if(NOT path IN_LIST expected_assets)
    message(FATAL_ERROR "ui/dist holds a file that is not an asset: ${path}")
  endif()
endforeach()
foreach(path IN LISTS expected_assets)
  if(NOT path IN_LIST found_paths)
    message(FATAL_ERROR "ui/dist lacks the asset ${path}")
  endif()
endforeach()

# Standard Base64 (with padding) of a hexadecimal byte string.
function(hex_to_base64 hex out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_length)
  set(result "")
  set(offset 0)
  while(offset LESS hex_length)
    math(EXPR remaining "${hex_length} - ${offset}")
    if(remaining GREATER_EQUAL 6)
      set(take 6)
    else()
      set(take ${remaining})
    endif()
    string(SUBSTRING "${hex}" ${offset} ${take} chunk)
    math(EXPR offset "${offset} + ${take}")
    # Pad the group to 24 bits; the padded sextets become "=".
    if(take EQUAL 2)
      set(chunk "${chunk}0000")
      set(emit 2)
    elseif(take EQUAL 4)
      set(chunk "${chunk}00")
      set(emit 3)
    else()
      set(emit 4)
    endif()
    math(EXPR group "0x${chunk}")
    set(shift 18)
    set(index 0)
    while(index LESS 4)
      if(index LESS emit)
        math(EXPR sextet "(${group} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${sextet} 1 letter)
        string(APPEND result "${letter}")
      else()
        string(APPEND result "=")
      endif()
      math(EXPR shift "${shift} - 6")
      math(EXPR index "${index} + 1")
    endwhile()
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

function(mime_type path out_var)
  get_filename_component(extension "${path}" LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript")
  elseif(extension STREQUAL ".css")
    set(type "text/css")
  elseif(extension STREQUAL ".png")
    set(type "image/png")
  else()
    message(FATAL_ERROR "no MIME type known for ${path}")
  endif()
  set(${out_var} "${type}" PARENT_SCOPE)
endfunction()

function(byte_array file out_var)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the lines every 24 bytes to keep the generated file readable.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n  " bytes "${bytes}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

set(source "// Generated at build time from ui/dist and icons/icon.png; do not edit.\n")
string(APPEND source "#include \"app_context_assets.hpp\"\n\nnamespace tamzo::app_context_data {\nnamespace {\n\n")

set(table "")
set(hashes "")
set(index 0)
foreach(path IN LISTS expected_assets)
  byte_array("${DIST_DIR}${path}" bytes)
  file(SIZE "${DIST_DIR}${path}" size)
  mime_type("${path}" type)
  # An empty file still needs one element; its size stays 0.
  if(size EQUAL 0)
    set(bytes "0x00,")
  endif()
  string(APPEND source "const unsigned char asset_${index}[] = {\n  ${bytes}\n};\n\n")
  string(APPEND table "    {\"${path}\", \"${type}\", asset_${index}, ${size}},\n")
  if(type STREQUAL "text/javascript")
    file(SHA256 "${DIST_DIR}${path}" digest)
    hex_to_base64("${digest}" encoded)
    list(APPEND hashes "'sha256-${encoded}'")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

byte_array("${ICON}" icon_bytes)
file(SIZE "${ICON}" icon_size)
string(APPEND source "const unsigned char icon_png[] = {\n  ${icon_bytes}\n};\n\n}  // namespace\n\n")

list(SORT hashes)
list(LENGTH hashes hash_count)
string(APPEND source "const std::array<EmbeddedFile, ${index}> assets = {{\n${table}}};\n\n")
string(APPEND source "const std::array<std::string_view, ${hash_count}> script_hashes = {{\n")
foreach(hash IN LISTS hashes)
  string(APPEND source "    \"${hash}\",\n")
endforeach()
string(APPEND source "}};\n\n")
string(APPEND source "const std::span<const unsigned char> window_icon_png{icon_png, ${icon_size}};\n\n")
string(APPEND source "}  // namespace tamzo::app_context_data\n")

# Rewrite only on change so that an unchanged page does not relink the app.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
