// Designs of thousands of tables are megabytes of JSON that pack about tenfold, so the design
// endpoints take them gzip-compressed (the server expands them within its own limit).
export const COMPRESSED_PATHS = new Set(['/api/plan', '/api/apply', '/api/script', '/api/compare', '/api/layout']);

// The request for a JSON body: compressed on the design endpoints, as it is elsewhere.
export async function jsonRequest(path, body) {
  const headers = { 'Content-Type': 'application/json', 'X-QUARN': '1' };
  const text = JSON.stringify(body);
  if (!COMPRESSED_PATHS.has(path)) return { method: 'POST', headers, body: text };
  const packed = await new Response(new Blob([text]).stream().pipeThrough(new CompressionStream('gzip'))).blob();
  return { method: 'POST', headers: { ...headers, 'Content-Encoding': 'gzip' }, body: packed };
}
