# R_MAKEVARS_USER file: gcc AddressSanitizer + UndefinedBehaviorSanitizer build.
# Any UBSan report aborts (no recovery); run with libasan preloaded.
SAN = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
CC = gcc $(SAN)
CXX = g++ -std=gnu++14 $(SAN)
CXX11 = g++ $(SAN)
CXX14 = g++ $(SAN)
CXX17 = g++ $(SAN)
CFLAGS = -g -O1 -Wall -pedantic
CXXFLAGS = -g -O1 -Wall -pedantic
CXX11FLAGS = -g -O1 -Wall -pedantic
CXX14FLAGS = -g -O1 -Wall -pedantic
CXX17FLAGS = -g -O1 -Wall -pedantic
