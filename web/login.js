// The sign-in form. It calls the server directly rather than through api(): a 401 here is an
// ordinary refusal, not a lost session.
const form = document.getElementById('form');
const error = document.getElementById('error');
const submit = form.querySelector('button[type=submit]');

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  error.textContent = '';
  submit.disabled = true;  // checking a password takes a noticeable moment; one attempt at a time
  try {
    const res = await fetch('/api/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-QUARN': '1' },
      body: JSON.stringify({ username: form.username.value, password: form.password.value }),
    });
    if (res.ok) {
      location.replace('/');
      return;
    }
    const answer = await res.json().catch(() => ({}));
    error.textContent = answer.error || 'Could not sign in.';
  } catch {
    error.textContent = 'Could not sign in.';
  } finally {
    submit.disabled = false;
  }
});
