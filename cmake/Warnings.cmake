# Warnings on every target of the project; errors with SERIALSCF_WERROR, which
# the presets and ./scripts/test turn on. A consumer building from source with
# another compiler, whose warnings we have not seen, is not stopped by them.
option(SERIALSCF_WERROR "Treat compiler warnings as errors" OFF)

function(serialscf_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${SERIALSCF_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${SERIALSCF_WERROR}>:-Werror>)
  endif()
endfunction()
