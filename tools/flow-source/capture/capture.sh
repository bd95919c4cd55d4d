#!/bin/sh
# Makes the flow source's fixtures from real clients on loopback:
#   tls/  the first TLS record (the ClientHello) of openssl s_client, curl and
#         gnutls-cli, each sent to a listener of ours on 127.0.0.1
#   quic/ the first datagram (the client Initial) of an ngtcp2 client
#   dns/  answers of dnsmasq to A and AAAA questions, over UDP and TCP
# and cross-checks the server names and addresses with tshark, which reads
# the ClientHello inside the QUIC Initial too.
#
# Needs (by hand, only for this script): openssl curl gnutls-bin dnsmasq-base
# tshark libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev python3
# pkg-config and a C compiler. Run as root (tshark on the loopback device).
#
#   tools/flow-source/capture/capture.sh [FIXTURES_FOLDER]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../fixtures}
work=$(mktemp -d)
trap 'kill $(cat "$work"/*.pid 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$out/tls" "$out/quic" "$out/dns"

TLS_PORT=44301
QUIC_PORT=44302
DNS_PORT=44353

cc -O1 -o "$work/quic_initial" "$here/quic_initial.c" \
  $(pkg-config --cflags --libs libngtcp2 libngtcp2_crypto_gnutls gnutls)

tshark -q -i lo -f "port $TLS_PORT or port $QUIC_PORT or port $DNS_PORT" -w "$work/capture.pcapng" \
  2>"$work/tshark.log" &
echo $! > "$work/tshark.pid"
sleep 2

# One ClientHello per client: the listener keeps the record and hangs up.
hello() {  # name file command...
  name=$1; file=$2; shift 2
  /usr/bin/python3 "$here/listen.py" tls $TLS_PORT "$out/tls/$file" &
  listener=$!
  sleep 0.5
  "$@" >/dev/null 2>&1 || true
  wait $listener
  echo "captured tls/$file ($(wc -c < "$out/tls/$file") bytes) for $name"
}
hello s-client.example.org openssl-s_client.bin \
  sh -c "openssl s_client -connect 127.0.0.1:$TLS_PORT -servername s-client.example.org </dev/null"
hello curl.example.com curl.bin \
  curl -s --max-time 5 --resolve curl.example.com:$TLS_PORT:127.0.0.1 https://curl.example.com:$TLS_PORT/
hello gnutls.example.net gnutls-cli.bin \
  sh -c "gnutls-cli --insecure --sni-hostname gnutls.example.net -p $TLS_PORT 127.0.0.1 </dev/null"

/usr/bin/python3 "$here/listen.py" udp $QUIC_PORT "$out/quic/ngtcp2-initial.bin" &
listener=$!
sleep 0.5
"$work/quic_initial" $QUIC_PORT quic.example.com
wait $listener
echo "captured quic/ngtcp2-initial.bin ($(wc -c < "$out/quic/ngtcp2-initial.bin") bytes)"

dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces \
  --listen-address=127.0.0.1 --port=$DNS_PORT --user=root --pid-file="$work/dnsmasq.pidfile" \
  --host-record=quic.example.com,192.0.2.44,2001:db8::44 --host-record=curl.example.com,192.0.2.43 \
  --local-ttl=300 &
echo $! > "$work/dnsmasq.pid"
sleep 1
/usr/bin/python3 "$here/listen.py" dns $DNS_PORT quic.example.com A "$out/dns/quic-a.bin"
/usr/bin/python3 "$here/listen.py" dns $DNS_PORT quic.example.com AAAA "$out/dns/quic-aaaa.bin"
/usr/bin/python3 "$here/listen.py" dns $DNS_PORT curl.example.com A "$out/dns/curl-a-tcp.bin" tcp
echo "captured dns/quic-a.bin dns/quic-aaaa.bin dns/curl-a-tcp.bin"

sleep 1
kill "$(cat "$work/tshark.pid")"
wait "$(cat "$work/tshark.pid")" 2>/dev/null || true

# What tshark reads in the same packets.
echo "tshark: server names in ClientHello records (TLS and QUIC)"
tshark -r "$work/capture.pcapng" -d udp.port==$QUIC_PORT,quic -d tcp.port==$TLS_PORT,tls \
  -Y "tls.handshake.type == 1" -T fields -e frame.protocols -e tls.handshake.extensions_server_name \
  | tee "$work/names.txt"
echo "tshark: DNS answers"
tshark -r "$work/capture.pcapng" -d udp.port==$DNS_PORT,dns -d tcp.port==$DNS_PORT,dns \
  -Y "dns.flags.response == 1" -T fields -e dns.qry.name -e dns.a -e dns.aaaa -e dns.resp.ttl \
  | tee "$work/dns.txt"

for name in s-client.example.org curl.example.com gnutls.example.net; do
  grep -q "tls	$name\$" "$work/names.txt" || { echo "tshark did not find $name over TLS" >&2; exit 1; }
done
grep -q "quic.*	quic.example.com\$" "$work/names.txt" || { echo "tshark did not find quic.example.com in QUIC" >&2; exit 1; }
grep -q "^quic.example.com	192.0.2.44" "$work/dns.txt" || { echo "tshark did not find the A answer" >&2; exit 1; }
grep -q "^quic.example.com		2001:db8::44" "$work/dns.txt" || { echo "tshark did not find the AAAA answer" >&2; exit 1; }
grep -q "^curl.example.com	192.0.2.43" "$work/dns.txt" || { echo "tshark did not find the TCP answer" >&2; exit 1; }

{
  echo "# Made by capture/capture.sh; names as tshark read them from the same packets."
  echo "tls/openssl-s_client.bin  s-client.example.org"
  echo "tls/curl.bin              curl.example.com"
  echo "tls/gnutls-cli.bin        gnutls.example.net"
  echo "quic/ngtcp2-initial.bin   quic.example.com"
  echo "dns/quic-a.bin            quic.example.com A 192.0.2.44 ttl 300"
  echo "dns/quic-aaaa.bin         quic.example.com AAAA 2001:db8::44 ttl 300"
  echo "dns/curl-a-tcp.bin        curl.example.com A 192.0.2.43 ttl 300 (TCP, length prefix)"
} > "$out/MANIFEST"
echo "fixtures in $out"
