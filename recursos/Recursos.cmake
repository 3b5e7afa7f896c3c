set(ORBEL_RECURSOS_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The edition's names as the deliverables' resources show them (the same values as the
# compiled edition record, appComum/AppEdition.cpp; the version resource test compares them).
set(ORBEL_MAKER "Arvo")
set(ORBEL_APP_NOME "Orbel")
set(ORBEL_APP_NOME_CLIENTE "Mirex")

# The installed version of this build: the text of every deliverable's version resource, one
# to four numbers "a.b.c.d" (missing ones are 0 in the numeric version), each up to 65535.
set(VersionInstall "${PROJECT_VERSION}" CACHE STRING "Version of the deliverables (a[.b[.c[.d]]])")
if(NOT VersionInstall MATCHES "^([0-9]+)(\\.([0-9]+))?(\\.([0-9]+))?(\\.([0-9]+))?$")
  message(FATAL_ERROR "VersionInstall (${VersionInstall}) is not one to four numbers a.b.c.d")
endif()
set(ORBEL_VERSION_PARTS)
foreach(index 1 3 5 7)
  set(part "${CMAKE_MATCH_${index}}")
  if(part STREQUAL "")
    set(part 0)
  endif()
  math(EXPR part "${part}") # drops leading zeros
  if(part GREATER 65535)
    message(FATAL_ERROR "VersionInstall (${VersionInstall}): ${part} is larger than 65535")
  endif()
  list(APPEND ORBEL_VERSION_PARTS ${part})
endforeach()
list(JOIN ORBEL_VERSION_PARTS "," ORBEL_VERSION_NUMBERS)
list(JOIN ORBEL_VERSION_PARTS "." ORBEL_VERSION_DOTTED)

# orbel_version_resource(TARGET SHIPPED_NAME DELIVERABLE): gives TARGET its version resource
# (maker, product, VersionInstall, the file name it is shipped under, and the description
# "<product> <deliverable>") and, for a program, its application manifest as resource 1 of
# type RT_MANIFEST. One template for all (recursos/versao.rc.in).
function(orbel_version_resource target shipped deliverable)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/recursos/${target}")
  set(ORBEL_RC_TARGET "${target}")
  set(ORBEL_RC_SHIPPED_NAME "${shipped}")
  set(ORBEL_RC_DESCRIPTION "${ORBEL_APP_NOME} ${deliverable}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(ORBEL_RC_FILE_TYPE "VFT_APP")
    configure_file("${ORBEL_RECURSOS_DIR}/programa.manifest.in" "${dir}/${target}.manifest" @ONLY)
    set(ORBEL_RC_MANIFEST "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${dir}/${target}.manifest\"")
  else()
    set(ORBEL_RC_FILE_TYPE "VFT_DLL")
    set(ORBEL_RC_MANIFEST "")
  endif()
  configure_file("${ORBEL_RECURSOS_DIR}/versao.rc.in" "${dir}/versao.rc" @ONLY)
  target_sources(${target} PRIVATE "${dir}/versao.rc")
  if(type STREQUAL "EXECUTABLE")
    # The resource compiler reads the manifest: a new manifest makes a new resource object.
    set_source_files_properties("${dir}/versao.rc" TARGET_DIRECTORY ${target}
      PROPERTIES OBJECT_DEPENDS "${dir}/${target}.manifest")
  endif()
endfunction()
