# `cmake --install build [--prefix DIR]`: the layout the programs look for around themselves
# (bin/, share/tessary/resources, lib/tessary/plugins), the libraries in lib/ beside it.
# `--component resources` installs the shipped resources alone.
set_target_properties(tessary tessary_interface PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS tessary RUNTIME DESTINATION bin COMPONENT programs)
install(TARGETS tessary_core tessary_interface LIBRARY DESTINATION lib COMPONENT programs)
if(TARGET tessary-ui)
  set_target_properties(tessary-ui PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS tessary-ui RUNTIME DESTINATION bin COMPONENT programs)
endif()
# Loaded by a program that has the core already, but whole by itself too (ldd, a loader of
# its own): the core two folders up.
set_target_properties(fennick PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
install(TARGETS fennick LIBRARY DESTINATION lib/tessary/plugins COMPONENT programs)
# The scripts that made the recordings and the maps stay in the source tree.
install(DIRECTORY resources DESTINATION share/tessary COMPONENT resources
        PATTERN "make_*.py" EXCLUDE PATTERN "__pycache__" EXCLUDE)
