# Catalogue, request decoding and preparation, binary bodies, answers.
target_sources(tamzo_gateway PRIVATE
  operation/catalogue.cpp
  operation/request.cpp
  operation/route_table.cpp
  operation/prepare.cpp
  operation/media.cpp
  operation/avatar_multipart.cpp
  local_answer.cpp
  response.cpp
  registration_offer.cpp)
