# Run after JUCE's LV2 helper has written dsp.ttl. Usage: cmake -DTTL=... -DMENDER=... -P
# The maker publishes no e-mail address, and the empty "foaf:mbox <>" JUCE writes would resolve
# to the .ttl file itself.
file(READ "${TTL}" ttl)
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" fixed "${ttl}")
if(NOT fixed STREQUAL ttl)
  file(WRITE "${TTL}" "${fixed}")
endif()
# JUCE 7.0.5 declares choices' scale points at normalised positions inside plain ranges, and no
# kinds or units: mvx-lv2-ttl (tools/lv2-ttl) rewrites what follows each parameter's range.
execute_process(COMMAND "${MENDER}" "${TTL}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "mending ${TTL} failed")
endif()
