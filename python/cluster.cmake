# The subpackage drovik.cluster (pure Python over the extension): copied beside the
# package in the build tree and installed with it.
file(GLOB drovik_cluster_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/drovik/cluster/*.py)
foreach(src ${drovik_cluster_sources})
  get_filename_component(fname ${src} NAME)
  configure_file(${src} ${DROVIK_PYTHON_PACKAGE}/cluster/${fname} COPYONLY)
endforeach()
install(FILES ${drovik_cluster_sources} DESTINATION ${DROVIK_PYTHON_DIR}/drovik/cluster)
