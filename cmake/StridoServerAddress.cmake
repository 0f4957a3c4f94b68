# Server and page addresses are deployment values that each build may set. Whatever a build names, the
# programs reach servers beyond this machine over https only; plain http is for the simulators on
# loopback. A build that names a plain-http address elsewhere stops here instead of making programs that
# refuse it at every request.
#
#   strido_server_address(VAR DEFAULT DOC [FORMER old-default])
# makes the cache entry VAR and checks it. FORMER is a plain-http default of an earlier release: a build
# tree still holding it takes DEFAULT instead.
function(strido_server_address var default doc)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "FORMER" "")
  set(${var} "${default}" CACHE STRING "${doc}")
  if(arg_FORMER AND "${${var}}" STREQUAL "${arg_FORMER}")
    set(${var} "${default}" CACHE STRING "${doc}" FORCE)
  endif()
  set(address "${${var}}")
  if(NOT address MATCHES "^https://[^/]"
     AND NOT address MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\]|localhost)(:[0-9]+)?([/?#]|$)")
    message(FATAL_ERROR "${var} is \"${address}\": the programs reach servers over https:// only (plain http:// "
                        "only on this machine: 127.0.0.0/8, [::1] or localhost). Set ${var} to an https:// address.")
  endif()
endfunction()
