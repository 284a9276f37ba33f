# The account sign-in: the public handle and the sign-in protocol behind it.
target_sources(vaelstor PRIVATE
  qlpassport.h
  qlpassport.cpp
  passport/qlpassportprivate.h
  passport/qlpassportprivate.cpp
  passport/qlpassportrequests.cpp
  passport/qlpassportdecisions.cpp
  passport/passportlogtext.h
  passport/passportlogtext.cpp
)
