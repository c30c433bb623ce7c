# The unit tests that the Windows build runs (under Wine, scripts/test-windows.sh):
# those that need neither a pseudo-terminal nor the simulator, with the same
# sources as on Linux. ctest starts each under the toolchain's emulator.
ais_add_test(test_filesafety SOURCES platform/test_filesafety.cpp LIBS aisplatform advapi32 LABELS unit)

ais_add_test(test_nmea SOURCES link/test_nmea.cpp LIBS aislink LABELS unit)
ais_add_test(test_accesskey SOURCES link/test_accesskey.cpp LIBS aislink LABELS unit)
ais_add_test(test_windowsports SOURCES link/test_windowsports.cpp LIBS aislink LABELS unit)
ais_add_test(test_answers SOURCES devicelink/test_answers.cpp devicelink/testsentences.h LIBS aislink LABELS unit)

ais_add_test(test_xmodemblock SOURCES transfer/tst_xmodemblock.cpp LIBS aistransfer LABELS unit)
ais_add_test(test_fileannouncement SOURCES transfer/tst_fileannouncement.cpp LIBS aistransfer LABELS unit)

ais_add_test(test_updatefiles SOURCES files/test_updatefiles.cpp LIBS aisfiles LABELS unit)
ais_add_test(test_preparedfile SOURCES files/test_preparedfile.cpp LIBS aisfiles LABELS unit)
ais_add_test(test_bundlemanifest SOURCES files/test_bundlemanifest.cpp LIBS aisbundletrust LABELS unit)
ais_add_test(test_bundlesignature SOURCES files/test_bundlesignature.cpp LIBS aisbundletrust LABELS unit)
ais_add_test(test_trustedkeys SOURCES files/test_trustedkeys.cpp LIBS aisbundletrust LABELS unit)

foreach(name load wireless nvcommands configkey writer flips)
  ais_add_test(test_modemcfg_${name} SOURCES modemcfg/test_modemcfg_${name}.cpp LIBS aismodemcfg LABELS unit)
endforeach()

ais_add_test(test_bundle_check SOURCES bundle/test_bundle_check.cpp LIBS aisbundle LABELS unit)

ais_add_test(test_pagehtml SOURCES app/test_pagehtml.cpp LIBS aisshell LABELS unit)
ais_add_test(test_summarywords SOURCES wizard/test_summarywords.cpp LIBS aisshell LABELS unit)
