#!/bin/sh
# Throw-away certificates for the FTPS tests, made in folder $1:
#   selfsigned.pem  self-signed, O with a comma
#   ca.pem          a test certificate authority
#   good.pem        signed by it, for 127.0.0.1
#   expired.pem     signed by it, expired
#   otherhost.pem   signed by it, for another host name
# Server files hold the certificate and its key.
set -e
cd "$1"
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.crt -days 2 \
  -subj "/O=Acme\, Inc./CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
cat self.crt self.key > selfsigned.pem
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Tevix Test CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout good.key -out good.csr -subj "/O=Good Lab/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > san.ext
openssl x509 -req -in good.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out good.crt -days 2 -extfile san.ext 2>/dev/null
cat good.crt good.key > good.pem
openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr -subj "/O=Other Lab/CN=lab.example" 2>/dev/null
printf 'subjectAltName=DNS:lab.example\n' > other.ext
openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other.crt -days 2 -extfile other.ext 2>/dev/null
cat other.crt other.key > otherhost.pem
# req refuses a non-positive -days: an expired one comes from "openssl ca".
mkdir -p newcerts
: > index.txt
echo 1000 > serial
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
dir = .
database = index.txt
serial = serial
new_certs_dir = newcerts
default_md = sha256
policy = any
copy_extensions = copy
[any]
organizationName = optional
commonName = supplied
CNF
openssl req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr -subj "/O=Old Lab/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.crt \
  -startdate 20200101000000Z -enddate 20200201000000Z 2>/dev/null
cat expired.crt expired.key > expired.pem
