# The C runtime's math functions, as a regular expression on a symbol or
# import name (i686 symbols carry a leading underscore). The machine calls
# none of them: it has its own (common/exact_math.cpp).
set(KESTRAFON_RUNTIME_MATH
  "^_?_?(a?(sin|cos|tan)h?|atan2|sincos|exp|exp2|exp10|expm1|log|log2|log10|log1p|logb|pow|pow10|sqrt|cbrt|hypot|fmod|remainder|remquo|ldexp|frexp|scalbn|modf|erf|erfc|tgamma|lgamma)[fl]?$")

# Fails naming every entry of `lines` that, once `prefix` (a regular
# expression) is cut off, is one of those functions; `what` says where they
# were found.
function(kestrafon_refuse_runtime_math what prefix lines)
  set(found)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "${prefix}" "" name "${line}")
    string(STRIP "${name}" name)
    if(name MATCHES "${KESTRAFON_RUNTIME_MATH}")
      list(APPEND found "${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  if(found)
    message(FATAL_ERROR "${what} the C runtime's math: ${found}")
  endif()
endfunction()
