# Warnings are errors in everything the project builds itself.
function(audproc_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wundef -Werror)
endfunction()
