# Warnings as errors for the project's own targets (not for third-party code).
function(vok_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
