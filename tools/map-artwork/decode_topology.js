// Decodes the world atlas (TopoJSON) into the GeoJSON the artwork generator
// draws: the land, and the borders between countries (each shared edge once).
// Usage: node decode_topology.js <topojson-client.js> <countries.json> <out.json>
'use strict';
const fs = require('fs');
const [, , client, input, output] = process.argv;
const topojson = require(client);
const topology = JSON.parse(fs.readFileSync(input, 'utf8'));
const land = topojson.feature(topology, topology.objects.land);
const borders = topojson.mesh(topology, topology.objects.countries, (a, b) => a !== b);
fs.writeFileSync(output, JSON.stringify({ land, borders }));
