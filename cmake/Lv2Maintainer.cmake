# Run after JUCE's LV2 helper has written dsp.ttl: the maker publishes no e-mail address, and the
# empty "foaf:mbox <>" it writes would resolve to the .ttl file itself. Usage: cmake -DTTL=... -P
file(READ "${TTL}" ttl)
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" fixed "${ttl}")
if(NOT fixed STREQUAL ttl)
  file(WRITE "${TTL}" "${fixed}")
endif()
