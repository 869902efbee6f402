#!/usr/bin/env bash
# Starts the real HTTP peers of the transport tests on 127.0.0.1, on ports from BASE:
#   BASE+0 Apache origin (/index.txt, /cgi-bin/echo, /forbidden/ answers 403)
#   BASE+1 Apache HTTPS requiring a client certificate     BASE+2 Apache HTTPS, wrong name
#   BASE+3 Apache forward proxy (absolute URIs and CONNECT) BASE+4 Squid forward proxy
#   BASE+5 tinyproxy (closes after every answer)           BASE+6 openssl s_server, client cert
# Certificates are made here, now: a private CA, a server certificate for localhost and
# 127.0.0.1, one for another name, and a client certificate with an encrypted key (pass phrase
# "secret") in PEM, DER and combined forms.
# The peers' files live in a fresh scratch folder under /tmp (see lib.sh); DIR becomes a link to
# it, so DIR/tls/ca.pem and the like are read through DIR. Peers an earlier run left behind DIR
# are stopped first. Writes DIR/ready when every peer listens; when a peer cannot start, stops
# the ones already started and reports why (the peer's last log lines) on stderr and in
# DIR/missing. scripts/peers/stop.sh DIR stops them and removes the scratch folder.
set -euo pipefail
ptr=${1:?usage: start.sh DIR BASE}
base=${2:?usage: start.sh DIR BASE}
. "$(dirname "$0")/lib.sh"
peer_traps
peers_new_scratch "$ptr"
dir=$S

missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$1 (Debian package $2)"); }
need openssl openssl
need apache2 apache2-bin
need squid squid
need tinyproxy tinyproxy-bin
if [ ${#missing[@]} -ne 0 ]; then
  peer_fail "missing: ${missing[*]}; scripts/install-deps.sh installs them"
fi
peer_ports_free $(seq "$base" $((base + 6)))

fail() { peer_fail "$*"; }

# Certificates.
mkdir -p "$dir/tls"
cd "$dir/tls"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=Test Root CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null ||
  fail "CA"
issue() {  # NAME CN SAN EKU
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=%s\n%s\n' \
    "$4" "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -sha256 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
issue server localhost "subjectAltName=DNS:localhost,IP:127.0.0.1" serverAuth
issue wrongname wrong.example "subjectAltName=DNS:wrong.example" serverAuth
issue client "Test Client" "" clientAuth
openssl pkcs8 -topk8 -v2 aes-256-cbc -in client.key -out client-enc.key -passout pass:secret || fail "key"
cat client.pem client-enc.key >client-combined.pem
openssl x509 -in client.pem -outform DER -out client.der
openssl rsa -in client.key -outform DER -out client.key.der 2>/dev/null
chmod 644 ./*.key ./*.pem

# Apache: origin, HTTPS vhosts, forward proxy.
mkdir -p "$dir/apache/htdocs/forbidden" "$dir/apache/cgi-bin"
cd "$dir/apache"
echo "origin ok" >htdocs/index.txt
echo "hidden" >htdocs/forbidden/index.txt
cat >cgi-bin/echo <<'CGI'
#!/bin/sh
printf 'Content-Type: application/octet-stream\r\n\r\n'
cat
CGI
chmod 755 cgi-bin/echo
M=/usr/lib/apache2/modules
cat >httpd.conf <<CONF
ServerRoot $dir/apache
ServerName localhost
User www-data
Group www-data
PidFile $dir/apache/httpd.pid
ErrorLog $dir/apache/error.log
LogLevel warn
DefaultRuntimeDir $dir/apache
Mutex file:$dir/apache
CustomLog $dir/apache/access.log "%{local}p %h \"%r\" %>s keepalive=%k"
LoadModule mpm_event_module $M/mod_mpm_event.so
LoadModule authz_core_module $M/mod_authz_core.so
LoadModule socache_shmcb_module $M/mod_socache_shmcb.so
LoadModule ssl_module $M/mod_ssl.so
LoadModule alias_module $M/mod_alias.so
LoadModule cgid_module $M/mod_cgid.so
LoadModule proxy_module $M/mod_proxy.so
LoadModule proxy_http_module $M/mod_proxy_http.so
LoadModule proxy_connect_module $M/mod_proxy_connect.so
ScriptSock $dir/apache/cgid.sock
DocumentRoot $dir/apache/htdocs
ScriptAlias /cgi-bin/ $dir/apache/cgi-bin/
KeepAlive On
MaxKeepAliveRequests 0
SSLSessionCache shmcb:$dir/apache/ssl_scache(512000)
Listen 127.0.0.1:$((base + 0))
Listen 127.0.0.1:$((base + 1))
Listen 127.0.0.1:$((base + 2))
Listen 127.0.0.1:$((base + 3))
<Location /forbidden/>
  Require all denied
</Location>
<VirtualHost 127.0.0.1:$((base + 0))>
</VirtualHost>
<VirtualHost 127.0.0.1:$((base + 1))>
  SSLEngine on
  SSLCertificateFile $dir/tls/server.pem
  SSLCertificateKeyFile $dir/tls/server.key
  SSLCACertificateFile $dir/tls/ca.pem
  SSLVerifyClient require
  SSLVerifyDepth 2
</VirtualHost>
<VirtualHost 127.0.0.1:$((base + 2))>
  SSLEngine on
  SSLCertificateFile $dir/tls/wrongname.pem
  SSLCertificateKeyFile $dir/tls/wrongname.key
</VirtualHost>
<VirtualHost 127.0.0.1:$((base + 3))>
  ProxyRequests On
  AllowCONNECT 1-65535
</VirtualHost>
CONF
apache2 -t -f "$dir/apache/httpd.conf" >/dev/null 2>&1 ||
  fail "apache configuration: $(apache2 -t -f "$dir/apache/httpd.conf" 2>&1)"
peer_launch apache "$dir/apache/error.log" apache2 -DFOREGROUND -f "$dir/apache/httpd.conf"

# Squid.
mkdir -p "$dir/squid"
cd "$dir/squid"
cat >squid.conf <<CONF
http_port 127.0.0.1:$((base + 4))
pid_filename $dir/squid/squid.pid
cache_log $dir/squid/cache.log
access_log stdio:$dir/squid/access.log
cache_store_log none
netdb_filename none
cache deny all
cache_mem 8 MB
icp_port 0
htcp_port 0
pinger_enable off
shutdown_lifetime 1 seconds
dns_nameservers 127.0.0.1
udp_incoming_address 127.0.0.1
udp_outgoing_address 127.0.0.1
hosts_file /etc/hosts
acl SSL_ports port 1-65535
acl CONNECT method CONNECT
http_access allow all
CONF
if [ "$(id -u)" -eq 0 ]; then
  echo "cache_effective_user proxy" >>squid.conf
  chown -R proxy:proxy "$dir/squid"
fi
peer_launch squid "$dir/squid/cache.log" squid -N -f "$dir/squid/squid.conf"

# tinyproxy.
mkdir -p "$dir/tinyproxy"
cd "$dir/tinyproxy"
cat >tinyproxy.conf <<CONF
Port $((base + 5))
Listen 127.0.0.1
Timeout 60
PidFile "$dir/tinyproxy/tinyproxy.pid"
LogFile "$dir/tinyproxy/tinyproxy.log"
LogLevel Info
MaxClients 20
Allow 127.0.0.1
DisableViaHeader Yes
CONF
peer_launch tinyproxy "$dir/tinyproxy/tinyproxy.log" tinyproxy -d -c "$dir/tinyproxy/tinyproxy.conf"

# openssl s_server requiring a client certificate (answers one HTTP/1.0 page and closes).
T=$dir/tls
peer_launch s_server "" openssl s_server -accept 127.0.0.1:$((base + 6)) -cert "$T/server.pem" \
  -key "$T/server.key" -CAfile "$T/ca.pem" -Verify 1 -verify_return_error -www -quiet

peer_wait_port $((base + 0)) apache
peer_wait_port $((base + 1)) apache
peer_wait_port $((base + 2)) apache
peer_wait_port $((base + 3)) apache
peer_wait_port $((base + 4)) squid
peer_wait_port $((base + 5)) tinyproxy
peer_wait_port $((base + 6)) s_server
echo "$base" >"$dir/ready"
echo "peers ready in $dir (ports $base to $((base + 6))), reached through $ptr"
