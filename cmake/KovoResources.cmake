# kovo_embed_files(<output> <folder> <header> <type> <function>)
# Writes the C++ source <output>, which includes <header> and defines
#   const std::vector<<type>>& <function>();
# answering every file under <folder> (sub-folders included, names relative
# to it with "/", in sorted order) as {name, bytes}. CMake configures again
# when one of the files changes.
function(kovo_embed_files output folder header type function)
  file(GLOB_RECURSE names RELATIVE ${folder} ${folder}/*)
  list(SORT names)
  set(source "#include \"${header}\"\n\nconst std::vector<${type}>& ${function}() {\n  static const auto* resources = new std::vector<${type}>{\n")
  foreach(name ${names})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${folder}/${name})
    file(READ ${folder}/${name} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND source "      {\"${name}\", {${bytes}}},\n")
  endforeach()
  string(APPEND source "  };\n  return *resources;\n}\n")
  # Copied over the output only when it changed, so nothing rebuilds needlessly;
  # the text is copied as it stands (no @VAR@ substitution in file names).
  file(WRITE ${output}.in "${source}")
  configure_file(${output}.in ${output} COPYONLY)
endfunction()
