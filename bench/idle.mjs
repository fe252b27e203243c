// Opens `count` connections to 127.0.0.1:`port` that never send a byte, holds them for
// `holdMs`, then prints how many the server had closed by then. Usage: node idle.mjs PORT COUNT HOLD_MS
import net from 'node:net';

const [port, count, holdMs] = process.argv.slice(2).map(Number);
const sockets = [];
let closed = 0;
for (let i = 0; i < count; i += 1) {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('error', () => {});  // a refused or reset connection is what is being counted
  socket.on('close', () => { closed += 1; });
  sockets.push(socket);
}
await new Promise((resolve) => setTimeout(resolve, holdMs));
console.log(closed);
for (const socket of sockets) socket.destroy();
