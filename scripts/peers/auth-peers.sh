#!/usr/bin/env bash
# Starts and stops the real HTTP authentication peers of the auth tests, all on 127.0.0.1, with
# private configuration, keys, logs and pid files in one scratch folder:
#   - an MIT KDC for the private realm TEST.LOCAL (user alice, service HTTP/localhost);
#   - Apache: an origin with Basic, Digest, Kerberos (mod_auth_gssapi, a token on every
#     request) and NTLM (gss-ntlmssp, bound to the connection) locations, a plain origin, a TLS origin, and forward proxies with Basic, Digest,
#     Negotiate and NTLM (absolute URIs and CONNECT);
#   - Squid: forward proxies with Basic and Digest;
#   - Twisted: an origin and a proxy that advertise Digest md5-sess, and an origin that
#     advertises only algorithm=sha (SHA-1, which the client does not answer).
# User alice everywhere, password alice-pw (NTLM domain TESTDOM; NTLM also knows bob).
#
# usage: auth-peers.sh start DIR   writes DIR/peers.env (NAME=value lines: ports, KRB5_CONFIG,
#                                  KRB5CCNAME of a ticket cache made with kinit, CA_FILE)
#        auth-peers.sh stop DIR
# The scratch folder is made under /tmp (see lib.sh) and DIR becomes a link to it; a start first
# stops what an earlier run left behind DIR, and a start that fails stops the peers it had
# started and shows their last log lines. stop removes the scratch folder and DIR.
# The first port is $TZ_AUTH_PEER_PORT (default 28100); thirteen ports from it are used.
set -euo pipefail

cmd=${1:?usage: auth-peers.sh start|stop DIR}
ptr=${2:?usage: auth-peers.sh start|stop DIR}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

if [ "$cmd" = stop ]; then
  peers_stop "$ptr"
  exit
fi
[ "$cmd" = start ] || { echo "usage: auth-peers.sh start|stop DIR" >&2; exit 2; }
peer_traps
peers_new_scratch "$ptr"
D=$S

missing=()
for tool in krb5kdc kdb5_util kadmin.local kinit apache2 htpasswd squid openssl; do
  command -v "$tool" > /dev/null || [ -x "/usr/sbin/$tool" ] || missing+=("$tool")
done
[ -e /usr/lib/apache2/modules/mod_auth_gssapi.so ] || missing+=(libapache2-mod-auth-gssapi)
[ -e /etc/gss/mech.d/mech.ntlmssp.conf ] || [ -e /usr/lib/x86_64-linux-gnu/gssntlmssp/gssntlmssp.so ] || missing+=(gss-ntlmssp)
[ -d /usr/lib/python3/dist-packages/twisted ] || missing+=(python3-twisted)
if [ ${#missing[@]} -gt 0 ]; then
  peer_fail "missing peers: ${missing[*]} (run scripts/install-deps.sh)"
fi

base=${TZ_AUTH_PEER_PORT:-28100}
KDC=$base ORIGIN=$((base + 1)) PLAIN=$((base + 2)) TLS=$((base + 3))
PROXY_BASIC=$((base + 4)) PROXY_DIGEST=$((base + 5)) PROXY_NEGOTIATE=$((base + 6)) PROXY_NTLM=$((base + 7))
SQUID_BASIC=$((base + 8)) SQUID_DIGEST=$((base + 9)) MD5SESS_ORIGIN=$((base + 10)) MD5SESS_PROXY=$((base + 11))
SHA1_ORIGIN=$((base + 12))

peer_ports_free $(seq "$base" $((base + 12)))

# The slowest to start goes first; the rest is set up while it starts.
# Twisted md5-sess origin and proxy, run from a copy in the scratch folder.
mkdir -p "$D"/twisted "$D"/tls "$D"/krb5 "$D"/apache/htdocs "$D"/squid
cp "$here"/digest_md5sess_peers.py "$D"/twisted/
peer_launch twisted "" /usr/bin/python3 "$D"/twisted/digest_md5sess_peers.py $MD5SESS_ORIGIN $MD5SESS_PROXY $SHA1_ORIGIN

# TLS: a private CA and a certificate for localhost and 127.0.0.1.
(
  cd "$D"/tls
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=auth test CA" 2> /dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2> /dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > san.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
    -days 2 -extfile san.ext 2> /dev/null
  chmod 644 server.key server.pem ca.pem
)

# Kerberos realm and the logged-on user's ticket cache.
export KRB5_CONFIG=$D/krb5/krb5.conf KRB5_KDC_PROFILE=$D/krb5/kdc.conf
cat > "$D"/krb5/krb5.conf << EOF2
[libdefaults]
  default_realm = TEST.LOCAL
  dns_lookup_realm = false
  dns_lookup_kdc = false
  dns_canonicalize_hostname = false
  rdns = false
  udp_preference_limit = 1
[realms]
  TEST.LOCAL = {
    kdc = 127.0.0.1:$KDC
  }
[domain_realm]
  localhost = TEST.LOCAL
EOF2
cat > "$D"/krb5/kdc.conf << EOF2
[kdcdefaults]
  kdc_listen = 127.0.0.1:$KDC
  kdc_tcp_listen = 127.0.0.1:$KDC
[realms]
  TEST.LOCAL = {
    database_name = $D/krb5/principal
    key_stash_file = $D/krb5/stash
    acl_file = $D/krb5/kadm5.acl
  }
[logging]
  kdc = FILE:$D/krb5/kdc.log
EOF2
: > "$D"/krb5/kadm5.acl
# The realm's set-up commands say why they fail in setup.log.
realm_setup() {
  "$@" >> "$D"/krb5/setup.log 2>&1 || peer_fail "$* failed:
$(tail -n 20 "$D"/krb5/setup.log)"
}
realm_setup kdb5_util create -s -r TEST.LOCAL -P "$(openssl rand -hex 16)"
realm_setup kadmin.local -q "addprinc -pw alice-pw alice"
realm_setup kadmin.local -q "addprinc -randkey HTTP/localhost"
realm_setup kadmin.local -q "ktadd -k $D/krb5/http.keytab HTTP/localhost"
chmod 644 "$D"/krb5/http.keytab
peer_launch kdc "$D/krb5/kdc.log" krb5kdc -n -P "$D"/krb5/kdc.pid

# Apache.
A=$D/apache
for d in basic digest negotiate ntlm; do mkdir -p "$A"/htdocs/$d && echo "$d ok" > "$A"/htdocs/$d/index.txt; done
echo "origin ok" > "$A"/htdocs/index.txt
htpasswd -cb "$A"/htpasswd alice alice-pw 2> /dev/null
for r in test-realm proxy-realm; do
  printf 'alice:%s:%s\n' $r "$(printf 'alice:%s:alice-pw' $r | md5sum | cut -d' ' -f1)"
done > "$A"/htdigest
# bob's password (UTF-8) is beyond ASCII, for the credential text rules of NTLMv2.
printf 'TESTDOM:alice:alice-pw\nTESTDOM:bob:p\303\244sswort\n' > "$A"/ntlm-users
chmod -R a+rX "$A"
proxy_vhost() {  # port, auth lines
  printf '<VirtualHost 127.0.0.1:%s>\n  ProxyRequests On\n  AllowCONNECT 1-65535\n  <Proxy "*">\n%s\n    Require valid-user\n  </Proxy>\n</VirtualHost>\n' "$1" "$2"
}
M=/usr/lib/apache2/modules
{
  cat << EOF2
ServerRoot $A
ServerName localhost
User www-data
Group www-data
PidFile $A/httpd.pid
ErrorLog $A/error.log
LogLevel warn
DefaultRuntimeDir $A
Mutex file:$A
CustomLog $A/access.log "%{local}p %h \"%r\" %>s user=%u keepalive=%k"
LoadModule mpm_event_module $M/mod_mpm_event.so
LoadModule authz_core_module $M/mod_authz_core.so
LoadModule authz_user_module $M/mod_authz_user.so
LoadModule authn_core_module $M/mod_authn_core.so
LoadModule authn_file_module $M/mod_authn_file.so
LoadModule auth_basic_module $M/mod_auth_basic.so
LoadModule auth_digest_module $M/mod_auth_digest.so
LoadModule auth_gssapi_module $M/mod_auth_gssapi.so
LoadModule socache_shmcb_module $M/mod_socache_shmcb.so
LoadModule ssl_module $M/mod_ssl.so
LoadModule proxy_module $M/mod_proxy.so
LoadModule proxy_http_module $M/mod_proxy_http.so
LoadModule proxy_connect_module $M/mod_proxy_connect.so
DocumentRoot $A/htdocs
KeepAlive On
MaxKeepAliveRequests 0
SSLSessionCache shmcb:$A/ssl_scache(512000)
Listen 127.0.0.1:$ORIGIN
Listen 127.0.0.1:$PLAIN
Listen 127.0.0.1:$TLS
Listen 127.0.0.1:$PROXY_BASIC
Listen 127.0.0.1:$PROXY_DIGEST
Listen 127.0.0.1:$PROXY_NEGOTIATE
Listen 127.0.0.1:$PROXY_NTLM
<VirtualHost 127.0.0.1:$PLAIN>
</VirtualHost>
<VirtualHost 127.0.0.1:$TLS>
  SSLEngine on
  SSLCertificateFile $D/tls/server.pem
  SSLCertificateKeyFile $D/tls/server.key
</VirtualHost>
<VirtualHost 127.0.0.1:$ORIGIN>
  <Location /basic/>
    AuthType Basic
    AuthName "test-realm"
    AuthBasicProvider file
    AuthUserFile $A/htpasswd
    Require valid-user
  </Location>
  <Location /digest/>
    AuthType Digest
    AuthName "test-realm"
    AuthDigestProvider file
    AuthUserFile $A/htdigest
    AuthDigestDomain /digest/
    Require valid-user
  </Location>
  <Location /negotiate/>
    AuthType GSSAPI
    AuthName "Kerberos"
    GssapiCredStore keytab:$D/krb5/http.keytab
    GssapiAllowedMech krb5
    Require valid-user
  </Location>
  <Location /ntlm/>
    AuthType GSSAPI
    AuthName "NTLM"
    GssapiAllowedMech ntlmssp
    GssapiConnectionBound On
    Require valid-user
  </Location>
</VirtualHost>
EOF2
  proxy_vhost $PROXY_BASIC "    AuthType Basic
    AuthName \"proxy-realm\"
    AuthBasicProvider file
    AuthUserFile $A/htpasswd"
  proxy_vhost $PROXY_DIGEST "    AuthType Digest
    AuthName \"proxy-realm\"
    AuthDigestProvider file
    AuthUserFile $A/htdigest
    AuthDigestDomain /"
  proxy_vhost $PROXY_NEGOTIATE "    AuthType GSSAPI
    AuthName \"Kerberos\"
    GssapiCredStore keytab:$D/krb5/http.keytab
    GssapiAllowedMech krb5
    GssapiConnectionBound On"
  proxy_vhost $PROXY_NTLM "    AuthType GSSAPI
    AuthName \"NTLM\"
    GssapiAllowedMech ntlmssp
    GssapiConnectionBound On"
} > "$A"/httpd.conf
peer_launch apache "$A/error.log" env KRB5_CONFIG="$KRB5_CONFIG" NTLM_USER_FILE="$A"/ntlm-users \
  apache2 -DFOREGROUND -f "$A"/httpd.conf

# Squid.
SQ=$D/squid
htpasswd -cb "$SQ"/passwd alice alice-pw 2> /dev/null
printf 'alice:alice-pw\n' > "$SQ"/digest-passwd
cat > "$SQ"/squid.conf << EOF2
http_port 127.0.0.1:$SQUID_BASIC name=p_basic
http_port 127.0.0.1:$SQUID_DIGEST name=p_digest
pid_filename $SQ/squid.pid
cache_log $SQ/cache.log
access_log stdio:$SQ/access.log
cache_store_log none
netdb_filename none
cache deny all
cache_mem 8 MB
icp_port 0
htcp_port 0
pinger_enable off
shutdown_lifetime 0 seconds
dns_nameservers 127.0.0.1
udp_incoming_address 127.0.0.1
udp_outgoing_address 127.0.0.1
hosts_file /etc/hosts
cache_effective_user proxy
auth_param basic program /usr/lib/squid/basic_ncsa_auth $SQ/passwd
auth_param basic realm proxy-realm
auth_param basic children 2 startup=1 idle=1
auth_param digest program /usr/lib/squid/digest_file_auth $SQ/digest-passwd
auth_param digest realm proxy-realm
auth_param digest children 2 startup=1 idle=1
acl port_basic myportname p_basic
acl port_digest myportname p_digest
auth_schemes basic port_basic
auth_schemes digest port_digest
acl SSL_ports port 1-65535
acl Safe_ports port 1-65535
acl authed proxy_auth REQUIRED
http_access allow authed
http_access deny all
EOF2
chown -R proxy:proxy "$SQ"
peer_launch squid "$SQ/cache.log" squid -N -f "$SQ"/squid.conf

peer_wait_port $KDC kdc
for p in $ORIGIN $PLAIN $TLS $PROXY_BASIC $PROXY_DIGEST $PROXY_NEGOTIATE $PROXY_NTLM; do
  peer_wait_port "$p" apache
done
peer_wait_port $SQUID_BASIC squid
peer_wait_port $SQUID_DIGEST squid
peer_wait_port $MD5SESS_ORIGIN twisted
peer_wait_port $MD5SESS_PROXY twisted
peer_wait_port $SHA1_ORIGIN twisted
echo alice-pw | KRB5CCNAME=FILE:$D/krb5/alice.ccache kinit alice > "$D"/krb5/kinit.log 2>&1 ||
  peer_fail "kinit alice: $(cat "$D"/krb5/kinit.log)" kdc

cat > "$D"/peers.env << EOF2
KRB5_CONFIG=$D/krb5/krb5.conf
KRB5CCNAME=FILE:$D/krb5/alice.ccache
CA_FILE=$D/tls/ca.pem
KDC=$KDC
ORIGIN=$ORIGIN
PLAIN=$PLAIN
TLS=$TLS
PROXY_BASIC=$PROXY_BASIC
PROXY_DIGEST=$PROXY_DIGEST
PROXY_NEGOTIATE=$PROXY_NEGOTIATE
PROXY_NTLM=$PROXY_NTLM
SQUID_BASIC=$SQUID_BASIC
SQUID_DIGEST=$SQUID_DIGEST
MD5SESS_ORIGIN=$MD5SESS_ORIGIN
MD5SESS_PROXY=$MD5SESS_PROXY
SHA1_ORIGIN=$SHA1_ORIGIN
EOF2
