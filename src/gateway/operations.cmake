# Catalogue, request decoding and preparation, binary bodies, answers.
target_sources(tamzo_core PRIVATE
  operation/catalogue.cpp
  operation/request.cpp)
